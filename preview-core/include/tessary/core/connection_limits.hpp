// The limits of every HTTP connection the program serves.
#pragma once

#include <chrono>
#include <cstddef>

namespace tessary::core {

// At most this many connections are served at once per listener. When all are taken, a
// newcomer takes the place of the one idle longest between requests, else of the one that has
// waited longest for the rest of a head, once it has waited `slow_head_after`; without either
// the newcomer is closed. A connection with its head in hand is never closed for another.
inline constexpr std::size_t max_connections = 64;
// A real client sends a head in milliseconds; one still incomplete after this long is slow
// or hostile, and gives way at the cap.
inline constexpr std::chrono::seconds slow_head_after{1};
// Peers outside loopback together hold all but this many, so that the network can never lock
// out this computer's own programs.
inline constexpr std::size_t loopback_reserved_connections = 8;
inline constexpr std::size_t max_network_connections = max_connections - loopback_reserved_connections;
// One peer address outside loopback holds at most this many of them, so that one device on
// the network cannot take them all. Loopback peers are every local program alike: no share.
inline constexpr std::size_t max_connections_per_peer = max_connections / 2;
// The whole request head must arrive within this time, and fit into this many bytes.
inline constexpr std::chrono::seconds head_time_limit{10};
inline constexpr std::size_t read_buffer_limit = 32768;
// A peer that accepts no byte of an answer for this long loses its connection; any progress
// starts the time again, so a slow but steady download goes on.
inline constexpr std::chrono::seconds send_stall_limit{30};
// After the answer to a request whose body is never read: how long and how much of the peer's
// unread input is dropped before the close, so that the close sends no reset that could destroy
// the answer. A preview expects no bodies, so a little is enough.
inline constexpr std::chrono::seconds unread_input_drain_time{2};
inline constexpr std::size_t unread_input_drain_bytes = 64 * 1024;

}  // namespace tessary::core
