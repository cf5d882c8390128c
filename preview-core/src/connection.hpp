// One admitted connection, served as HTTP/1.1 until either side ends it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

namespace tessary::core {

class Router;

// The whole request head must arrive within this time, and fit into this many bytes.
inline constexpr std::chrono::seconds head_time_limit{10};
inline constexpr std::size_t read_buffer_limit = 32768;
// A peer that accepts no byte of an answer for this long loses its connection; any progress
// starts the time again, so a slow but steady download goes on.
inline constexpr std::chrono::seconds send_stall_limit{30};

// Never fails: protocol and I/O errors just end the connection.
boost::asio::awaitable<void> serve_connection(
    boost::asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
    std::chrono::steady_clock::duration send_stall = send_stall_limit);

}  // namespace tessary::core
