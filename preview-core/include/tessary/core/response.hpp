// A finished answer of the folder server: status, headers in order, and a body that is
// nothing, a text, a slice of an open file that the connection sends without copying (with or
// without a few bytes of our own after it), or a stream of pieces that ends the connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessary/core/unique_fd.hpp"

namespace tessary::core {

struct FileSlice {
  SharedFd file;  // shared: a file kept open across requests stays open after the answer
  std::uint64_t offset = 0;
  std::uint64_t count = 0;  // stops earlier when the file ends first
};

// A file's bytes, then `tail`: the live preview's tag after an HTML file.
struct FileWithTail {
  FileSlice file;
  std::string tail;
};

// A body of unknown length (server-sent events): the connection writes each piece as it comes
// and closes once the source ends. `next` is cancelled when the connection is cut.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The next piece, or nothing once the stream is over.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
  // The peer went: `next` answers nothing from now on, also one waiting now. Any thread.
  virtual void end() = 0;
};

struct Response {
  unsigned status = 200;
  // Lower-case names in the order they are written. The connection adds the date, and the
  // body's real length as content-length when the answer states no length of its own.
  std::vector<std::pair<std::string_view, std::string>> headers;
  std::variant<std::monostate, std::string, FileSlice, FileWithTail, std::shared_ptr<BodyStream>> body;

  void set(std::string_view name, std::string value);  // replaces an earlier value
  const std::string* find(std::string_view name) const;
};

}  // namespace tessary::core
