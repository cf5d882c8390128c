// The secret that proves a request comes from the browser the owner opened the page in: made
// at start, handed out once in the printed address, then carried as a cookie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::serve::browser {

// 32 bytes of the kernel's random source as 64 lower-case hex digits; nothing when the kernel
// gives none.
std::optional<std::string> make_access_token();

// Whether `given` is `secret`, taking the same time whatever their contents.
bool same_secret(std::string_view given, std::string_view secret) noexcept;

// The cookie's name. Cookies are shared by every port of a host, so the port keeps two
// management pages in one browser from replacing each other's cookie.
std::string access_cookie_name(std::uint16_t port);

}  // namespace tessary::serve::browser
