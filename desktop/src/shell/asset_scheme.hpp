// The custom scheme tessary://localhost/ that serves the page from memory with its policy headers.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "page_assets.hpp"
#include "trusted_page.hpp"

namespace tessary::desktop {

inline constexpr const char* page_address = "tessary://localhost/index.html";

// Sent with every page response: the page loads only its own assets and talks only to the
// bridge's origin.
inline constexpr const char* page_content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src tessary://localhost; base-uri 'none'; object-src 'none'; "
    "frame-ancestors 'none'; form-action 'none'";

// Registers the scheme on `context`; must run before any view of the context loads. `assets`
// must outlive the context.
void register_page_scheme(WebKitWebContext* context, const PageAssets& assets);

}  // namespace tessary::desktop
