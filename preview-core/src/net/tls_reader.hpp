// How a TLS connection's requests are read after its handshake: without ever waiting, as a
// plain connection's are, so that a slow head gives way at the cap on either scheme.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>

namespace tessary::core {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// After the handshake a connection's records are read through this, never through Asio's engine:
// a read never waits, so that the connection may give way at the cap while its head is slow, as a
// plain one does, and what came but is not yet decrypted stays in sight. OpenSSL takes the records
// from a memory buffer that is filled from the socket only when it asks for more; it takes no more
// than a record needs, so the buffer is empty whenever a read would block.
class TlsReader {
 public:
  explicit TlsReader(TlsStream& stream) : stream_(stream) {}

  // False when OpenSSL refuses. Bytes the handshake's reads handed OpenSSL's input but it has not
  // taken yet (a request sent with the client's last handshake record) move over.
  bool start();

  // What came, decrypted, into the first buffer; 0 with `would_block` once a read would wait,
  // with eof at the peer's close_notify or close.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    const boost::asio::mutable_buffer into = *boost::asio::buffer_sequence_begin(buffers);
    return read_into(into.data(), into.size(), ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  friend boost::asio::ip::tcp::socket& socket_of(TlsReader& reader) noexcept {
    return reader.stream_.next_layer();
  }
  // Part of a record counts as part of a request: something of it came.
  // (OpenSSL's own pending count misses a record whose header alone came.)
  friend bool holds_input(const TlsReader& reader) noexcept;
  friend boost::asio::ip::tcp::socket::wait_type awaited(const TlsReader& reader) noexcept {
    return reader.awaited_;
  }

 private:
  std::size_t read_into(void* into, std::size_t size, boost::system::error_code& ec);
  // What the socket has, into OpenSSL's input; false with would_block when nothing is there yet.
  bool fill(boost::system::error_code& ec);

  TlsStream& stream_;
  BIO* input_ = nullptr;  // owned by the SSL once started
  boost::asio::ip::tcp::socket::wait_type awaited_ = boost::asio::ip::tcp::socket::wait_read;
  bool partial_record_ = false;
};

}  // namespace tessary::core
