// The door of the management server: which requests get in, and where each one goes.
// Decided from the request head alone, before any body byte is read.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "tessary/core/response.hpp"

namespace tessary::serve::browser {

// The answer to a request without the secret: where the secret is, never what it is.
inline constexpr std::string_view no_access_text = "请打开终端中 tessary-serve 显示的完整地址。";

enum class Route { page, state, start, stop, pick_folder };

struct Admitted {
  Route route;
  std::string argument;  // page: the asset path; stop: the decoded preview id; else empty
};

// The host rule of the management page: `host` is exactly 127.0.0.1:PORT or localhost:PORT
// for our own port (stricter than a preview's host rule).
bool valid_page_host(std::string_view host, std::uint16_t port);

// What the door knows besides the request head: the server's port and secret.
struct Door {
  std::uint16_t port = 0;
  std::string_view token;  // the secret of the printed address
};

// Either where the request goes or the finished refusal. A foreign host or origin and an API
// request whose "x-tessary" header is not the secret are refused here, so they can never reach
// the registry; so is a request whose body has no knowable end (`unframed_body`). The page's
// files need no secret, but one whose address carries a wrong "token" is refused.
std::variant<Admitted, core::Response> admit(boost::beast::http::verb method, std::string_view target,
                                             const boost::beast::http::fields& headers, const Door& door,
                                             bool unframed_body);

}  // namespace tessary::serve::browser
