// The answer for a regular file: whole (200), one byte range (206) or unsatisfiable (416).
#pragma once

#include <boost/beast/http/fields.hpp>

#include "site/resolve.hpp"
#include "tessary/core/response.hpp"

namespace tessary::core {

// The connection sends the body straight from the file; HEAD and 416 close it unread.
Response file_response(Resolved::File file, const boost::beast::http::fields& headers, bool head);

}  // namespace tessary::core
