#include "site/https_front.hpp"

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/url/grammar/ci_string.hpp>
#include <optional>
#include <string>

#include "site/plain.hpp"
#include "site/request_gate.hpp"

namespace tessary::core {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// The host header's host and port when the request passes the host check, as the folder
// applies it; a user part before them is no part of any address.
std::optional<std::string_view> checked_host(const http::fields& headers, const TargetParts& parts,
                                             std::uint16_t port, bool lan) {
  if (!valid_host(headers, port, lan)) return std::nullopt;
  if (parts.authority && !valid_authority(*parts.authority, port, lan)) return std::nullopt;
  const std::string_view host = headers[http::field::host];
  const auto at = host.rfind('@');
  return at == std::string_view::npos ? host : host.substr(at + 1);
}

// A checked authority is "localhost" or a dotted quad, then the port.
bool loopback_host(std::string_view authority) {
  const std::string_view host = authority.substr(0, authority.rfind(':'));
  if (boost::urls::grammar::ci_is_equal(host, "localhost")) return true;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  return !ec && address.is_loopback();
}

std::string location_on(std::string_view host, const TargetParts& parts) {
  std::string location = "https://";
  location += host;
  location += parts.path;
  if (parts.query) {
    location += '?';
    location += *parts.query;
  }
  return location;
}

}  // namespace

std::optional<std::string> https_location(const http::fields& headers, std::string_view target,
                                          std::uint16_t port, bool lan) {
  const TargetParts parts = split_target(target);
  const auto host = checked_host(headers, parts, port, lan);
  // An asterisk or authority form names nothing to go to, and a target with bytes no header may
  // carry goes nowhere either: the folder refuses both.
  if (!host || loopback_host(*host) || !parts.path.starts_with('/')) return std::nullopt;
  std::string location = location_on(*host, parts);
  if (std::ranges::any_of(location, [](char c) { return c <= 0x20 || c >= 0x7F; })) return std::nullopt;
  return location;
}

HttpsFront::HttpsFront(std::shared_ptr<const RequestHandler> inner, std::shared_ptr<const TlsSwitch> tls,
                       std::uint16_t port, bool lan, Side side)
    : inner_(std::move(inner)), tls_(std::move(tls)), port_(port), lan_(lan), side_(side) {}

asio::awaitable<Response> HttpsFront::answer(http::verb method, std::string_view target,
                                             const http::fields& headers) const {
  const auto setup = tls_->current();
  if (setup) {
    const TargetParts parts = split_target(target);
    const auto host = checked_host(headers, parts, port_, lan_);
    const bool readable = method == http::verb::get || method == http::verb::head;
    if (host && readable && parts.path == authority_path) {
      Response response = body_answer("application/x-x509-ca-cert", setup->authority_pem);
      add_common_headers(response);
      if (method == http::verb::head) response.body = std::monostate{};
      co_return response;
    }
    // The laptop's own browser stays on plain http: loopback is a secure context already.
    auto location = side_ == Side::plain ? https_location(headers, target, port_, lan_) : std::nullopt;
    if (location) {
      Response response{.status = 308, .headers = {}, .body = {}};
      response.headers.emplace_back("location", std::move(*location));
      add_common_headers(response);
      co_return response;
    }
  }
  Response response = co_await inner_->answer(method, target, headers);
  co_return response;
}

}  // namespace tessary::core
