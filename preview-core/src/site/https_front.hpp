// What an https preview answers before its folder does: the authority's certificate, and on
// plain connections to a network address the way to https.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/request_handler.hpp"
#include "tls/server_context.hpp"

namespace tessary::core {

// Where a phone fetches the certificate it is asked to trust, on either scheme.
inline constexpr std::string_view authority_path = "/.tessary/ca.crt";

// Where a plain request must go instead: the same target on https, on the host it named,
// once that host passed the host check and is no loopback name. Nothing otherwise.
std::optional<std::string> https_location(const boost::beast::http::fields& headers, std::string_view target,
                                          std::uint16_t port, bool lan);

class HttpsFront final : public RequestHandler {
 public:
  enum class Side { secure, plain };

  // `inner` answers everything else, and every request while `tls` holds no setup.
  HttpsFront(std::shared_ptr<const RequestHandler> inner, std::shared_ptr<const TlsSwitch> tls,
             std::uint16_t port, bool lan, Side side);

  boost::asio::awaitable<Response> answer(boost::beast::http::verb method, std::string_view target,
                                          const boost::beast::http::fields& headers) const override;
  Response refusal(unsigned status) const override { return inner_->refusal(status); }

 private:
  std::shared_ptr<const RequestHandler> inner_;
  std::shared_ptr<const TlsSwitch> tls_;
  std::uint16_t port_;
  bool lan_;
  Side side_;
};

}  // namespace tessary::core
