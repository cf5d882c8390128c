/*
 * Decrypts what a peer sends through a memory buffer placed between the socket and OpenSSL.
 * start() has to succeed before the first read, because it installs the buffer that reads use. A
 * read asks OpenSSL first and goes to the socket only when OpenSSL wants more, then tries again.
 * Between reads, the awaited direction and the partial-record flag show what to wait for and
 * whether a record has begun.
 */
#include "net/tls_reader.hpp"

#include <openssl/err.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/error.hpp>
#include <cerrno>

namespace tessary::core {

namespace asio = boost::asio;
using asio::ip::tcp;

bool TlsReader::start() {
  SSL* ssl = stream_.native_handle();
  BIO* input = ::BIO_new(::BIO_s_mem());
  if (!input) return false;
  std::array<char, 4096> chunk;
  BIO* handed = ::SSL_get_rbio(ssl);
  for (int n; (n = ::BIO_read(handed, chunk.data(), static_cast<int>(chunk.size()))) > 0;) {
    if (::BIO_write(input, chunk.data(), n) != n) {
      ::BIO_free(input);
      return false;
    }
  }
  ::SSL_set0_rbio(ssl, input);
  // The SSL now owns this buffer and has let go of the old one, so the leftover bytes had to be
  // copied first.
  input_ = input;
  return true;
}

std::size_t TlsReader::read_into(void* into, std::size_t size, boost::system::error_code& ec) {
  ec = {};
  if (size == 0) return 0;
  SSL* ssl = stream_.native_handle();
  for (;;) {
    ::ERR_clear_error();
    // Noted before the read, which drains the buffer: given 3 bytes of a 5-byte record header,
    // OpenSSL takes them and asks for more, just as it does on an empty buffer.
    const bool had_input = ::BIO_ctrl_pending(input_) != 0;
    std::size_t got = 0;
    const int result = ::SSL_read_ex(ssl, into, size, &got);
    if (result == 1) {
      partial_record_ = false;
      awaited_ = tcp::socket::wait_read;
      return got;
    }
    const int error = ::SSL_get_error(ssl, result);
    ::ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) {
      // OpenSSL took all there was and wants more: it holds the start of a record.
      if (had_input) partial_record_ = true;
      if (fill(ec)) continue;
      awaited_ = tcp::socket::wait_read;
      return 0;
    }
    if (error == SSL_ERROR_WANT_WRITE) {  // an answer to the peer's key update waits for room
      ec = asio::error::would_block;
      awaited_ = tcp::socket::wait_write;
    } else if (error == SSL_ERROR_ZERO_RETURN) {
      ec = asio::error::eof;
    } else {
      ec = asio::error::connection_aborted;
    }
    return 0;
  }
}

bool TlsReader::fill(boost::system::error_code& ec) {
  std::array<char, 17 * 1024> chunk;  // a whole record at most
  for (;;) {
    // No flag here prevents waiting, so the descriptor must already be non-blocking.
    const ssize_t n = ::recv(stream_.next_layer().native_handle(), chunk.data(), chunk.size(), 0);
    if (n > 0) {
      if (::BIO_write(input_, chunk.data(), static_cast<int>(n)) != static_cast<int>(n)) {
        ec = asio::error::no_memory;
        return false;
      }
      return true;
    }
    if (n == 0) {
      ec = asio::error::eof;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ec = asio::error::would_block;
    } else {
      ec = boost::system::error_code(errno, boost::system::system_category());
    }
    return false;
  }
}

// Before start() the buffer is null, and only OpenSSL's own pending data counts.
bool holds_input(const TlsReader& reader) noexcept {
  return reader.partial_record_ || (reader.input_ && ::BIO_ctrl_pending(reader.input_) != 0) ||
         ::SSL_has_pending(reader.stream_.native_handle()) == 1;
}

}  // namespace tessary::core
