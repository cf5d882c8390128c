// Message framing rules both HTTP servers share.
#pragma once

#include <boost/beast/http/field.hpp>

namespace tessary::core {

// A request with a transfer coding whose last coding is not chunked has a body whose end
// cannot be known; it must be refused and its connection closed (RFC 9112 section 6.3),
// or the body would be read as the next request.
template <class Parser>
bool unknown_body_length(const Parser& parser) {
  return parser.get().count(boost::beast::http::field::transfer_encoding) != 0 && !parser.chunked();
}

}  // namespace tessary::core
