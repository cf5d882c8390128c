// The one protocol an https preview speaks, picked from a client's ALPN list.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace tessary::core {

// Where "http/1.1" starts in `offered` (the extension's wire form: names each after a length
// byte), or nothing when the list does not hold it before its end or a malformed entry.
std::optional<std::size_t> find_http11(std::span<const unsigned char> offered) noexcept;

}  // namespace tessary::core
