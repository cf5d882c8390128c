// A blocking HTTP client for the tests: one raw request over loopback, one parsed answer.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace test {

struct Reply {
  unsigned status = 0;
  boost::beast::http::fields headers;
  std::string body;
  bool closed_after = false;  // the server closed the connection after this answer
};

// Sends `raw` exactly as given and reads one answer (its body unread after a HEAD).
inline Reply exchange(std::uint16_t port, std::string_view raw, bool head = false) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(raw));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 24);
  parser.skip(head);
  http::read(socket, buffer, parser);
  Reply reply{parser.get().result_int(), parser.get().base(), parser.get().body()};
  if (!parser.get().keep_alive()) {
    char byte;
    boost::system::error_code ec;
    socket.read_some(asio::buffer(&byte, 1), ec);
    reply.closed_after = ec == asio::error::eof || ec == asio::error::connection_reset;
  }
  return reply;
}

// One request with `extra_headers` after its host; a body gets its length unless the extra
// headers frame it themselves.
inline std::string request(std::string_view method, std::string_view target, std::uint16_t port,
                           std::string_view extra_headers = {}, std::string_view body = {}) {
  std::string raw = std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                    std::string(extra_headers);
  const bool framed = extra_headers.find("content-length") != std::string_view::npos ||
                      extra_headers.find("transfer-encoding") != std::string_view::npos;
  if (!framed && (!body.empty() || method == "POST"))
    raw += "content-length: " + std::to_string(body.size()) + "\r\n";
  return raw + "\r\n" + std::string(body);
}

// The header line with which the owner's page sends the secret of the printed address `url`
// (http://127.0.0.1:PORT/?token=…) with every API request: "x-tessary: SECRET\r\n".
inline std::string secret_header(std::string_view url) {
  const auto mark = url.find("?token=");
  if (mark == std::string_view::npos) return {};
  return "x-tessary: " + std::string(url.substr(mark + 7)) + "\r\n";
}

}  // namespace test
