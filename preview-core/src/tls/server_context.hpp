// The TLS settings of an https preview's connections, and the switch that turns them on
// and off in place.
#pragma once

#include <atomic>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tls/certificates.hpp"

namespace tessary::core {

// TLS 1.2 and 1.3 only, ALPN http/1.1, no renegotiation, the leaf as the server's
// certificate: one context for each thread that serves, each in an OpenSSL library context
// of that thread's own. OpenSSL 3 takes read locks and counts references on its shared
// objects all through a handshake; shared by every worker, those lines bounce between their
// cores. All of them share one set of ticket keys, so a session resumes on any thread.
class ServerContexts {
 public:
  // Null when the library refuses any of the settings.
  static std::shared_ptr<const ServerContexts> make(const Leaf& leaf);
  ~ServerContexts();
  ServerContexts(const ServerContexts&) = delete;
  ServerContexts& operator=(const ServerContexts&) = delete;

  // The calling thread's context, made on its first connection; null when the library fails.
  boost::asio::ssl::context* for_this_thread() const;

  struct PerThread;  // a context and the library context it lives in

 private:
  ServerContexts(std::string certificate, std::string key);
  std::shared_ptr<PerThread> make_for_this_thread() const;

  std::string certificate_der_;
  std::string key_der_;
  std::string ticket_keys_;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::thread::id, std::shared_ptr<PerThread>>> threads_;
};

// What a preview's connections need while it speaks https.
struct TlsSetup {
  std::shared_ptr<const ServerContexts> contexts;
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
