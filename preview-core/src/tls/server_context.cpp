#include "tls/server_context.hpp"

#include <openssl/ssl.h>

#include "tls/alpn.hpp"

namespace tessary::core {

namespace ssl = boost::asio::ssl;

namespace {

// Only http/1.1 is spoken: a client that offers ALPN without it is refused at the handshake
// (RFC 7301), one that offers none gets HTTP/1.1 all the same.
int select_protocol(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                    unsigned int offered_length, void*) {
  const auto at = find_http11({offered, offered_length});
  if (!at) return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = offered + *at;
  *out_length = offered[*at - 1];
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

std::shared_ptr<ssl::context> server_context(const Leaf& leaf) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
    return nullptr;
  SSL_CTX_set_options(native,
                      SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // TLS 1.2 with forward secrecy and AEAD only; 1.3's suites are all of that kind already.
  if (SSL_CTX_set_cipher_list(native, "ECDHE+AESGCM:ECDHE+CHACHA20") != 1) return nullptr;
  // Key exchange on X25519 or P-256, whatever the machine's OpenSSL configuration prefers: every
  // client offers one of them, and a P-384 or P-521 exchange costs the handshake several times the CPU.
  if (SSL_CTX_set1_groups_list(native, "X25519:P-256") != 1) return nullptr;
  if (SSL_CTX_use_certificate(native, leaf.certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(native, leaf.key.get()) != 1 || SSL_CTX_check_private_key(native) != 1)
    return nullptr;
  SSL_CTX_set_alpn_select_cb(native, select_protocol, nullptr);
  // Resumption by tickets alone: a shared session cache is one lock for every worker's handshakes.
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  return context;
}

}  // namespace tessary::core
