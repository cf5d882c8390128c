// What a request path names beneath the preview's folder: a file to send, a generated
// listing, or a directory named without its trailing slash. Blocking: blocking pool only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "site/request_gate.hpp"
#include "tessary/core/unique_fd.hpp"

namespace tessary::core {

struct Resolved {
  struct File {
    std::string_view content_type;  // static, from the media-type table
    std::uint64_t len;              // the size when the file was opened
    UniqueFd file;
  };
  struct Html {
    std::string page;
  };
  struct Redirect {};

  std::variant<File, Html, Redirect> value;
};

// Resolves the segments beneath root without following any link; a status (403, 404 or
// 413) when that fails. Every handle it opens is closed again, except the file handed out.
std::expected<Resolved, unsigned> resolve(int root, const Segments& segments, bool trailing_slash);

// Opens the entry name of dir, which a stat without following links has just shown to be
// a regular file, and checks the opened file again (the entry may have changed since).
std::expected<Resolved, unsigned> open_file(int dir, const char* name);

}  // namespace tessary::core
