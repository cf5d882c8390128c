// The headers every answer of the management server carries, and the three answer shapes.
#pragma once

#include <string>
#include <string_view>

#include "tessary/core/response.hpp"

namespace tessary::serve::browser {

// The page may load only itself and talk only to its own origin.
inline constexpr std::string_view content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; base-uri 'none'; object-src 'none'; frame-ancestors 'none'; "
    "form-action 'none'";

// status, content type and body, with the security headers; never a CORS header.
core::Response answer(unsigned status, std::string_view content_type, std::string body);
core::Response json_response(unsigned status, std::string body);
// The status's reason phrase as a plain-text body, as the preview server does.
core::Response text_status(unsigned status);

}  // namespace tessary::serve::browser
