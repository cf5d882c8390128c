// The built page, compiled into the program: look a file up by its path below the page root.
#pragma once

#include <optional>
#include <string_view>

namespace tessary::commands::assets {

struct Asset {
  std::string_view content_type;
  std::string_view bytes;  // decompressed; lives as long as the process
};

// `path` is the exact path with its leading slash ("/index.html", "/assets/x.js"); no
// aliases, no decoding. Everything is decompressed once, at the first call.
std::optional<Asset> find(std::string_view path);

}  // namespace tessary::commands::assets
