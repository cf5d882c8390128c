#include "gate.hpp"

#include <algorithm>
#include <boost/url/pct_string_view.hpp>
#include <charconv>
#include <optional>

#include "access_token.hpp"
#include "failure.hpp"
#include "headers.hpp"

namespace tessary::serve::browser {
namespace {

namespace http = boost::beast::http;

// The one value of a header that may appear at most once; a repeated header counts as bad.
struct Single {
  bool present = false;
  bool repeated = false;
  std::string_view value;
};

Single single(const http::fields& headers, std::string_view name) {
  Single out;
  for (auto [it, end] = headers.equal_range(name); it != end; ++it) {
    out.repeated = out.present;
    out.present = true;
    out.value = it->value();
  }
  return out;
}

bool is_api(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

core::Response refuse(std::string_view path, const commands::CommandError& failure) {
  return is_api(path) ? failure_response(failure) : text_status(status_of(failure.code));
}

core::Response wrong_method(std::string_view path, std::string_view allow) {
  core::Response response = refuse(path, refusals::method_not_allowed);
  response.set("allow", std::string(allow));
  return response;
}

// The page's own requests read the error's message and show it, so the API says the same.
constexpr commands::CommandError no_access{"FORBIDDEN", no_access_text};

core::Response without_access(std::string_view path) {
  if (is_api(path)) return failure_response(no_access);
  return answer(403, "text/plain; charset=utf-8", std::string(no_access_text));
}

// The value of the target's first "token" parameter, as sent (the token is hex, so nothing in
// it is ever percent-encoded).
std::optional<std::string_view> query_token(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  constexpr std::string_view key = "token=";
  for (std::string_view rest = target.substr(mark + 1); !rest.empty();) {
    const std::string_view param = rest.substr(0, rest.find('&'));
    if (param.starts_with(key)) return param.substr(key.size());
    rest.remove_prefix(std::min(param.size() + 1, rest.size()));
  }
  return std::nullopt;
}

std::variant<Admitted, core::Response> route_api(http::verb method, std::string_view path) {
  constexpr std::string_view previews = "/api/previews";
  auto expect = [&](http::verb wanted, std::string_view allow,
                    Admitted admitted) -> std::variant<Admitted, core::Response> {
    if (method != wanted) return wrong_method(path, allow);
    return admitted;
  };
  if (path == "/api/state") return expect(http::verb::get, "GET", {Route::state, {}});
  if (path == previews) return expect(http::verb::post, "POST", {Route::start, {}});
  if (path == "/api/pick-folder") return expect(http::verb::post, "POST", {Route::pick_folder, {}});
  if (path.starts_with(previews) && path.size() > previews.size() + 1 && path[previews.size()] == '/') {
    const std::string_view encoded = path.substr(previews.size() + 1);
    if (encoded.find('/') != std::string_view::npos) return failure_response(refusals::not_found);
    const auto pct = boost::urls::make_pct_string_view(encoded);
    if (!pct) return failure_response(refusals::bad_request);
    return expect(http::verb::delete_, "DELETE", {Route::stop, pct->decode()});
  }
  return failure_response(refusals::not_found);
}

std::variant<Admitted, core::Response> route_page(http::verb method, std::string_view path) {
  if (method != http::verb::get && method != http::verb::head) return wrong_method(path, "GET, HEAD");
  if (path == "/") return Admitted{Route::page, "/index.html"};
  if (path == "/index.html" || path == "/icon.svg" || path.starts_with("/assets/"))
    return Admitted{Route::page, std::string(path)};
  return text_status(404);
}

}  // namespace

bool valid_page_host(std::string_view host, std::uint16_t port) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
  const std::string_view port_text(digits, static_cast<std::size_t>(end - digits));
  for (std::string_view name : {"127.0.0.1:", "localhost:"})
    if (host.size() == name.size() + port_text.size() && host.starts_with(name) && host.ends_with(port_text))
      return true;
  return false;
}

std::variant<Admitted, core::Response> admit(http::verb method, std::string_view target,
                                             const http::fields& headers, const Door& door,
                                             bool unframed_body) {
  if (!target.starts_with('/')) return text_status(400);
  const std::string_view path = target.substr(0, target.find('?'));
  if (unframed_body) return refuse(path, refusals::bad_request);

  // A foreign host means a page of another site reached us through its own name.
  const Single host = single(headers, "host");
  if (!host.present || host.repeated || !valid_page_host(host.value, door.port))
    return refuse(path, commands::errors::forbidden);
  // Browsers name the page that sent a request; only our own page may.
  const Single origin = single(headers, "origin");
  if (origin.repeated ||
      (origin.present && (!origin.value.starts_with("http://") || origin.value.substr(7) != host.value)))
    return refuse(path, commands::errors::forbidden);

  // The page's files are the same for everyone (they are in the program), so a tab can load the
  // page and read the secret from its own address; a wrong secret there is refused at once.
  if (!is_api(path)) {
    if (const auto given = query_token(target); given && !same_secret(*given, door.token))
      return without_access(path);
    return route_page(method, path);
  }
  // Any local account can send the right host and headers; only the owner's page holds the
  // secret, in storage of its own origin, and sends it in this header, which the browser adds to
  // no other request and a page of another origin cannot send without a CORS permission we
  // never give. No cookie carries it: browsers send a host's cookies to every port.
  const Single secret = single(headers, "x-tessary");
  if (!secret.present || secret.repeated || !same_secret(secret.value, door.token))
    return without_access(path);
  return route_api(method, path);
}

}  // namespace tessary::serve::browser
