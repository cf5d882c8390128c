#include "tls/server_context.hpp"

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>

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

using LibraryContext = std::shared_ptr<OSSL_LIB_CTX>;

// The calling thread's library context, freed once the thread and every context made in it
// are gone.
LibraryContext thread_library() {
  thread_local const LibraryContext library(OSSL_LIB_CTX_new(), OSSL_LIB_CTX_free);
  return library;
}

// An object's DER form; empty when the library fails. The library's copy is wiped (a key's).
template <class T>
std::string der(const T* object, int (*encode)(const T*, unsigned char**)) {
  unsigned char* bytes = nullptr;
  const int size = encode(object, &bytes);
  std::string out =
      size > 0 ? std::string(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(size)) : "";
  OPENSSL_clear_free(bytes, static_cast<std::size_t>(std::max(size, 0)));
  return out;
}

bool configure(SSL_CTX* native, OSSL_LIB_CTX* library, const std::string& certificate_der,
               const std::string& key_der, const std::string& ticket_keys) {
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
    return false;
  SSL_CTX_set_options(native,
                      SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // TLS 1.2 with forward secrecy and AEAD only; 1.3's suites are all of that kind already.
  if (SSL_CTX_set_cipher_list(native, "ECDHE+AESGCM:ECDHE+CHACHA20") != 1) return false;
  // Key exchange on X25519 or P-256, whatever the machine's OpenSSL configuration prefers: every
  // TLS 1.3 client supports P-256 (RFC 8446 makes it a must), and a P-384 or P-521 exchange costs
  // the handshake several times the CPU.
  if (SSL_CTX_set1_groups_list(native, "X25519:P-256") != 1) return false;

  const auto* cert_bytes = reinterpret_cast<const unsigned char*>(certificate_der.data());
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key_der.data());
  X509Ptr certificate(X509_new_ex(library, nullptr));
  X509* decoded = certificate.get();
  if (!certificate || !d2i_X509(&decoded, &cert_bytes, static_cast<long>(certificate_der.size())))
    return false;
  EvpKeyPtr key(d2i_PrivateKey_ex(EVP_PKEY_EC, nullptr, &key_bytes, static_cast<long>(key_der.size()),
                                  library, nullptr));
  if (!key || SSL_CTX_use_certificate(native, certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1)
    return false;
  SSL_CTX_set_alpn_select_cb(native, select_protocol, nullptr);
  // Resumption by tickets alone: a shared session cache is one lock for every worker's handshakes.
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  auto* keys = const_cast<char*>(ticket_keys.data());
  return SSL_CTX_set_tlsext_ticket_keys(native, keys, static_cast<long>(ticket_keys.size())) == 1;
}

}  // namespace

struct ServerContexts::PerThread {
  LibraryContext library;  // declared first: outlives the context made in it
  ssl::context context;
};

ServerContexts::ServerContexts(std::string certificate, std::string key)
    : certificate_der_(std::move(certificate)), key_der_(std::move(key)) {}

// The leaf's key and the ticket keys leave no copy in freed memory.
ServerContexts::~ServerContexts() {
  OPENSSL_cleanse(key_der_.data(), key_der_.size());
  OPENSSL_cleanse(ticket_keys_.data(), ticket_keys_.size());
}

std::shared_ptr<const ServerContexts> ServerContexts::make(const Leaf& leaf) {
  auto certificate = der<X509>(leaf.certificate.get(), i2d_X509);
  auto key = der<EVP_PKEY>(leaf.key.get(), i2d_PrivateKey);
  if (certificate.empty() || key.empty()) return nullptr;
  std::shared_ptr<ServerContexts> contexts(new ServerContexts(std::move(certificate), std::move(key)));
  // Name, HMAC key and AES key (16 + 32 + 32 bytes), the length OpenSSL 3 takes.
  contexts->ticket_keys_.resize(80);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(contexts->ticket_keys_.data()), 80) != 1) return nullptr;
  // Made once here, so that settings the library refuses fail the start, not its connections.
  if (!contexts->for_this_thread()) return nullptr;
  return contexts;
}

std::shared_ptr<ServerContexts::PerThread> ServerContexts::make_for_this_thread() const {
  auto library = thread_library();
  if (!library) return nullptr;
  SSL_CTX* native = SSL_CTX_new_ex(library.get(), nullptr, TLS_server_method());
  if (!native) return nullptr;
  if (!configure(native, library.get(), certificate_der_, key_der_, ticket_keys_)) {
    SSL_CTX_free(native);
    return nullptr;
  }
  return std::make_shared<PerThread>(PerThread{std::move(library), ssl::context(native)});
}

ssl::context* ServerContexts::for_this_thread() const {
  const auto id = std::this_thread::get_id();
  const std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(threads_, id, &decltype(threads_)::value_type::first);
  if (found != threads_.end()) return &found->second->context;
  auto made = make_for_this_thread();
  if (!made) return nullptr;
  threads_.emplace_back(id, made);
  return &made->context;
}

}  // namespace tessary::core
