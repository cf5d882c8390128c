/*
 * Makes small answers wholly in memory, with a content-length taken from the body itself. plain
 * gets its text from reason. Neither plain nor body_answer sets the common headers; those come
 * from a separate call to add_common_headers.
 */
#include "site/plain.hpp"

#include <boost/beast/http/status.hpp>
#include <string>
#include <utility>

namespace tessary::core {

std::string_view reason(unsigned status) noexcept {
  namespace http = boost::beast::http;
  switch (status) {
    case 400:
    case 403:
    case 404:
    case 405:
    case 413:
    case 414:
    case 500:
    case 503: {
      // The same text the status line carries.
      const auto text = http::obsolete_reason(http::int_to_status(status));
      // Beast's phrases are static text, so the view stays good after the return.
      return {text.data(), text.size()};
    }
    default:
      return "Request failed";
  }
}

Response plain(unsigned status) {
  const std::string_view text = reason(status);
  Response response{.status = status, .headers = {}, .body = std::string(text)};
  // Room for the three headers a 503 gets here and the three of add_common_headers.
  response.headers.reserve(6);
  response.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  response.headers.emplace_back("content-length", std::to_string(text.size()));
  // Only a passing shortage answers 503: the client may ask again in a moment.
  if (status == 503) response.headers.emplace_back("retry-after", "1");
  return response;
}

Response body_answer(std::string_view content_type, std::string body) {
  Response response{.status = 200, .headers = {}, .body = {}};
  response.headers.reserve(5);
  response.headers.emplace_back("content-type", std::string(content_type));
  // The size has to be read before the move below, which leaves body unspecified.
  response.headers.emplace_back("content-length", std::to_string(body.size()));
  response.body = std::move(body);
  return response;
}

void add_common_headers(Response& response) {
  response.set("cache-control", "no-store");
  response.set("x-content-type-options", "nosniff");
  response.set("referrer-policy", "no-referrer");
}

}  // namespace tessary::core
