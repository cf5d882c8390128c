// Every limit of the management server, in one place.
#pragma once

#include <chrono>
#include <cstddef>

namespace tessary::desktop::browser {

inline constexpr std::size_t max_head_bytes = 32768;  // request line and headers
inline constexpr std::size_t max_body_bytes = 65536;  // a start request is a path and a scope
inline constexpr std::chrono::seconds head_timeout{10};
inline constexpr std::chrono::seconds body_timeout{10};
inline constexpr std::size_t max_connections = 64;
// After the last answer: how long and how much of the peer's unread input is dropped.
inline constexpr std::chrono::seconds linger_timeout{1};
inline constexpr std::size_t max_linger_bytes = 1 << 20;

}  // namespace tessary::desktop::browser
