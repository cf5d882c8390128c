// One admitted connection, served as HTTP/1.1 until either side ends it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "net/idle_mark.hpp"
#include "net/request_handler.hpp"
#include "tessary/core/connection_limits.hpp"

namespace tessary::core {

class ConnectionDeadline;

// Never fails: protocol and I/O errors just end the connection. `send_stall`: how long the
// peer may accept no byte of an answer. `idle` shows the accept loop when the connection
// waits between requests. `first_head_by`: when the first head must be in, if the
// connection was waited on before (the first byte's look on an https preview).
boost::asio::awaitable<void> serve_connection(
    boost::asio::ip::tcp::socket socket, std::shared_ptr<const RequestHandler> handler,
    std::chrono::steady_clock::duration send_stall, std::shared_ptr<IdleMark> idle,
    std::optional<std::chrono::steady_clock::time_point> first_head_by = {});

// After answering a request whose body was never read: a close would send a reset, which can
// destroy the answer before the client reads it. So: half-close, then discard a little input
// for a moment (on a TLS connection, below TLS: all of it is discarded).
boost::asio::awaitable<void> close_after_unread_body(boost::asio::ip::tcp::socket& socket,
                                                     ConnectionDeadline& deadline);

}  // namespace tessary::core
