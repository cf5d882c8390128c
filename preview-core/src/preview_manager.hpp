// The registry of running previews: start, list, stop and shut down, all asynchronous on
// the shared runtime. One per process.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "error.hpp"
#include "preview.hpp"
#include "unique_fd.hpp"

namespace tessary::core {

class Runtime;

// What a folder preparation hands to the registry.
struct PreparedFolder {
  std::string canonical_path;
  SharedDir root;
  std::vector<boost::asio::ip::address_v4> addresses;
};
using Preparation = std::function<std::expected<PreparedFolder, Error>()>;

class PreviewManager {
 public:
  explicit PreviewManager(Runtime& runtime);
  ~PreviewManager();

  boost::asio::awaitable<std::expected<Preview, Error>> start(std::string path, Scope scope);
  boost::asio::awaitable<std::expected<Preview, Error>> start_with_preparation(std::string path, Scope scope,
                                                                               Preparation preparation);
  boost::asio::awaitable<std::vector<Preview>> list();
  boost::asio::awaitable<std::expected<void, Error>> stop(std::string id);
  boost::asio::awaitable<void> shutdown();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessary::core
