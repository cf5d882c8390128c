// Test helper: a blocking TLS client (OpenSSL) on a connected socket, trusting only the PEM
// certificate it is given and checking the server's address against it, with the version and
// ALPN choices the hostile-handshake tests need.
#pragma once

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "loopback_client.hpp"
#include "tessary/core/unique_fd.hpp"

namespace tessary::test {

struct TlsOptions {
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_3_VERSION;
  std::string alpn = std::string("\x08http/1.1", 9);  // wire form: length-prefixed names
  std::string address;                                // checked against the certificate
  std::string groups{};                               // key exchange groups, first share first
  SSL_SESSION* resume = nullptr;                      // a session to resume, not owned
};

class TlsClient {
 public:
  TlsClient(core::UniqueFd fd, const std::string& authority_pem, const TlsOptions& options = {})
      : fd_(std::move(fd)) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    // Old versions stay possible on this side, so that only the server can refuse them.
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_min_proto_version(ctx_, options.min_version);
    SSL_CTX_set_max_proto_version(ctx_, options.max_version);
    if (!options.groups.empty()) SSL_CTX_set1_groups_list(ctx_, options.groups.c_str());
    BIO* bio = BIO_new_mem_buf(authority_pem.data(), static_cast<int>(authority_pem.size()));
    X509* anchor = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (anchor) X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), anchor);
    X509_free(anchor);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    if (!options.address.empty())
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), options.address.c_str());
    if (!options.alpn.empty())
      SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(options.alpn.data()),
                          static_cast<unsigned>(options.alpn.size()));
    if (options.resume) SSL_set_session(ssl_, options.resume);
    SSL_set_fd(ssl_, fd_.get());
  }
  ~TlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool handshake() { return SSL_connect(ssl_) == 1; }
  // `text` as the records that would carry it, for the test to send as it likes.
  std::string sealed(std::string_view text) {
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl_, out);
    const bool written = SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(out, &bytes);
    std::string records = written ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
    SSL_set0_wbio(ssl_, BIO_new_socket(fd_.get(), BIO_NOCLOSE));
    return records;
  }
  std::string protocol() const {
    const unsigned char* name = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(ssl_, &name, &length);
    return std::string(reinterpret_cast<const char*>(name), length);
  }
  bool send(std::string_view text) {
    while (!text.empty()) {
      const int n = SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // One answer, its body by content-length (none for HEAD); or as much of a stream as came.
  std::optional<HttpAnswer> answer(bool head_request = false) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    HttpAnswer out;
    out.head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    out.status = std::stoi(out.head.substr(9, 3));
    const auto length = out.header("content-length");
    const std::size_t want = head_request || !length ? 0 : std::stoul(*length);
    while (buffer_.size() < want)
      if (!fill()) return std::nullopt;
    out.body = buffer_.substr(0, want);
    buffer_.erase(0, want);
    return out;
  }
  // Reads until `text` has come; false when the connection ends or stalls first.
  bool wait_for(std::string_view text) {
    while (buffer_.find(text) == std::string::npos)
      if (!fill()) return false;
    return true;
  }
  // Reads to the end: true when it came as the server's close_notify, not a bare close.
  bool ends_with_close_notify() {
    while (fill()) {
    }
    return last_error_ == SSL_ERROR_ZERO_RETURN;
  }
  SSL* native() { return ssl_; }
  // The session to resume later (in TLS 1.3 known once an answer has been read); the caller frees it.
  SSL_SESSION* session() { return SSL_get1_session(ssl_); }
  int fd() const { return fd_.get(); }

 private:
  bool fill() {
    char chunk[16384];
    const int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) {
      last_error_ = SSL_get_error(ssl_, n);
      ERR_clear_error();
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  core::UniqueFd fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int last_error_ = SSL_ERROR_NONE;
  std::string buffer_;
};

}  // namespace tessary::test
