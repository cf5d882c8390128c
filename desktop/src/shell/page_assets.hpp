// Where the shell's asset scheme takes the page from: a lookup by path ("/index.html").
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace tessary::desktop {

// Both views must stay valid for the life of the process.
struct PageAsset {
  std::string_view bytes;
  std::string_view content_type;
};

using PageAssets = std::function<std::optional<PageAsset>(std::string_view path)>;

}  // namespace tessary::desktop
