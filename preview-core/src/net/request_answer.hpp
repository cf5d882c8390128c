// One request's answer and what its connection does after it, the same on either scheme.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "net/request_handler.hpp"

namespace tessary::core {

struct RequestAnswer {
  Response response;
  bool keep_alive = false;
  bool unread_body = false;  // the connection half-closes and drains before it ends
};

// We never read bodies, so a request with one is the connection's last. A body whose end is
// unknown cannot be skipped: refused with 400, and the connection ends. A stream ends it too.
boost::asio::awaitable<RequestAnswer> answer_request(
    const RequestHandler& handler,
    const boost::beast::http::request_parser<boost::beast::http::empty_body>& parser);

}  // namespace tessary::core
