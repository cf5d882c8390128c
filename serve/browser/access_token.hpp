// The secret that proves a request comes from the page the owner opened: made at start, handed
// out once in the printed address, then kept by the page in its own origin's storage and sent
// as the value of every API request's "x-tessary" header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessary::serve::browser {

// 32 bytes of the kernel's random source as 64 lower-case hex digits; nothing when the kernel
// gives none.
std::optional<std::string> make_access_token();

// Whether `given` is `secret`, taking the same time whatever their contents.
bool same_secret(std::string_view given, std::string_view secret) noexcept;

}  // namespace tessary::serve::browser
