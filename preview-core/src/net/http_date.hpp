// The HTTP-date of the current second ("Sun, 06 Nov 1994 08:49:37 GMT"), formatted once per
// second and thread. Locale-independent.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tessary::core {

std::string http_date(std::time_t when);
std::string_view http_date_now();

}  // namespace tessary::core
