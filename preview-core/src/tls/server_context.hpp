// The TLS settings of an https preview's connections, and the switch that turns them on
// and off in place.
#pragma once

#include <atomic>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "tls/certificates.hpp"

namespace tessary::core {

// TLS 1.2 and 1.3 only, ALPN http/1.1, no renegotiation, the leaf as the server's
// certificate. Null when the library refuses any of it.
std::shared_ptr<boost::asio::ssl::context> server_context(const Leaf& leaf);

// What a preview's connections need while it speaks https.
struct TlsSetup {
  std::shared_ptr<boost::asio::ssl::context> context;
  std::string authority_pem;  // answered at /.tessary/ca.crt
};

// Read once by each new connection (and by each request of a plain one, which redirects
// only while https is on); set by the registry when a start switches https.
class TlsSwitch {
 public:
  std::shared_ptr<const TlsSetup> current() const noexcept { return setup_.load(std::memory_order_acquire); }
  void set(std::shared_ptr<const TlsSetup> setup) noexcept {
    setup_.store(std::move(setup), std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<const TlsSetup>> setup_;
};

}  // namespace tessary::core
