// A finished answer of the folder server: status, headers in order, and a body that is
// nothing, a text, or a slice of an open file that the connection sends without copying.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessary/core/unique_fd.hpp"

namespace tessary::core {

struct FileSlice {
  UniqueFd file;
  std::uint64_t offset = 0;
  std::uint64_t count = 0;  // stops earlier when the file ends first
};

struct Response {
  unsigned status = 200;
  // Lower-case names in the order they are written. The connection adds the date, and the
  // body's real length as content-length when the answer states no length of its own.
  std::vector<std::pair<std::string_view, std::string>> headers;
  std::variant<std::monostate, std::string, FileSlice> body;

  void set(std::string_view name, std::string value);  // replaces an earlier value
  const std::string* find(std::string_view name) const;
};

}  // namespace tessary::core
