#include "site/plain.hpp"

#include <string>

namespace tessary::core {

std::string_view reason(unsigned status) noexcept {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 500:
      return "Internal Server Error";
    default:
      return "Request failed";
  }
}

Response plain(unsigned status) {
  const std::string_view text = reason(status);
  Response response{.status = status, .headers = {}, .body = std::string(text)};
  response.headers.reserve(6);
  response.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  response.headers.emplace_back("content-length", std::to_string(text.size()));
  return response;
}

void add_common_headers(Response& response) {
  response.set("cache-control", "no-store");
  response.set("x-content-type-options", "nosniff");
  response.set("referrer-policy", "no-referrer");
}

}  // namespace tessary::core
