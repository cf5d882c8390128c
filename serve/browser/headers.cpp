/*
 * Builds responses through answer, so the JSON and plain-text shapes carry the same security
 * headers.
 */
#include "headers.hpp"

#include <boost/beast/http/status.hpp>

namespace tessary::serve::browser {

core::Response answer(unsigned status, std::string_view content_type, std::string body) {
  core::Response response;
  response.status = status;
  response.set("content-type", std::string(content_type));
  response.set("content-security-policy", std::string(content_security_policy));
  // Browsers then trust the declared type, so a script or stylesheet served with a wrong
  // content_type is blocked.
  response.set("x-content-type-options", "nosniff");
  response.set("cache-control", "no-store");
  // The printed address holds the token in its query, which must not leak through a Referer
  // header.
  response.set("referrer-policy", "no-referrer");
  response.body = std::move(body);
  return response;
}

core::Response json_response(unsigned status, std::string body) {
  return answer(status, "application/json", std::move(body));
}

core::Response text_status(unsigned status) {
  // For example, 404 gives the body "Not Found".
  return answer(status, "text/plain; charset=utf-8",
                std::string(boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status))));
}

}  // namespace tessary::serve::browser
