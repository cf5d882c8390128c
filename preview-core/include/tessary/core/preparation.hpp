// Folder preparation: the one place where the chosen folder is looked up by path. It yields
// the canonical path, an open handle on the folder and the addresses for its URLs.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <expected>
#include <string>
#include <vector>

#include "tessary/core/error.hpp"
#include "tessary/core/unique_fd.hpp"

namespace tessary::core {

struct PreparedFolder {
  std::string canonical_path;
  SharedDir root;
  std::vector<boost::asio::ip::address_v4> addresses;
};

// InvalidFolder when `path` names no folder that can be opened, SystemFolder for one of the
// kernel's interfaces. Blocks (file system, interface enumeration): call it on the blocking
// pool only.
std::expected<PreparedFolder, Error> prepare_directory(const std::string& path, bool include_lan);

}  // namespace tessary::core
