// Where the shell's asset scheme takes the page from: a lookup by path ("/index.html"). The
// program passes the compiled-in page; the shell tests pass small pages of their own.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "assets.hpp"

namespace tessary::desktop {

// Both views of an asset must stay valid for the life of the process.
using PageAssets = std::function<std::optional<commands::assets::Asset>(std::string_view path)>;

}  // namespace tessary::desktop
