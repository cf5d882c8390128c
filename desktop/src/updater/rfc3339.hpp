// RFC 3339 date-time reading ("2026-12-18T11:15:58.25+08:00"), used to check a release's
// publication time.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tessary::desktop {

// The instant a full RFC 3339 date-time with offset names, or nothing when the text is not one.
// Instants before 1678 or after 2262 come back as the clock's earliest or latest.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

}  // namespace tessary::desktop
