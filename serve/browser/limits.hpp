// Every limit of the management server beyond those of every connection (the connection cap,
// the send stall limit: tessary/core/connection_limits.hpp).
#pragma once

#include <chrono>
#include <cstddef>

#include "tessary/core/connection_limits.hpp"

namespace tessary::serve::browser {

inline constexpr std::size_t max_head_bytes = core::read_buffer_limit;  // request line and headers
inline constexpr std::size_t max_body_bytes =
    65536;  // a start request is a path, a scope and the live switch
inline constexpr std::chrono::seconds head_timeout = core::head_time_limit;
inline constexpr std::chrono::seconds body_timeout{10};
// After the last answer: how long and how much of the peer's unread input is dropped (the
// preview's core::unread_input_drain_*). More than a preview drops, since the page may have
// sent a start body far past max_body_bytes and must still read its 413.
inline constexpr std::chrono::seconds linger_timeout{1};
inline constexpr std::size_t max_linger_bytes = 1 << 20;

}  // namespace tessary::serve::browser
