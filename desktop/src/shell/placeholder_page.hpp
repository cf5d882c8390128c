// A small built-in page, shown while the real page is not part of the build.
#pragma once

#include "page_assets.hpp"

namespace tessary::desktop {

PageAssets placeholder_page();

}  // namespace tessary::desktop
