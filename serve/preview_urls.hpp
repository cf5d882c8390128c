// The URL of a preview to offer a phone.
#pragma once

#include <optional>
#include <string>

#include "tessary/core/preview.hpp"

namespace tessary::serve {

// The first URL whose address is on the local network (private or link-local): the one a
// phone on the same network can open. Nothing when the preview has none.
std::optional<std::string> first_lan_url(const core::Preview& preview);

}  // namespace tessary::serve
