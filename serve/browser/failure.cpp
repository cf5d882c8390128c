/*
 * Looks up an error code's HTTP status in a fixed table and wraps the error as a JSON response.
 */
#include "failure.hpp"

#include <array>
#include <utility>

#include "headers.hpp"

namespace tessary::serve::browser {
namespace {

constexpr std::array<std::pair<std::string_view, unsigned>, 11> statuses{{
    {"BAD_REQUEST", 400},
    {"INVALID_FOLDER", 400},
    {"FORBIDDEN", 403},
    {"NOT_FOUND", 404},
    {"PREVIEW_NOT_FOUND", 404},
    {"METHOD_NOT_ALLOWED", 405},
    {"SCOPE_CONFLICT", 409},
    {"PAYLOAD_TOO_LARGE", 413},
    {"START_FAILED", 500},
    {"PICKER_UNAVAILABLE", 501},
    {"SERVER_STOPPED", 503},
}};

}  // namespace

unsigned status_of(std::string_view code) noexcept {
  for (const auto& [name, status] : statuses)
    if (name == code) return status;
  // A code without a row counts as a server error, so a new code needs a row to get another
  // status.
  return 500;
}

core::Response failure_response(const commands::CommandError& error) {
  // The to_json text goes in unquoted, so it must be a complete JSON value.
  return json_response(status_of(error.code), R"({"error":)" + to_json(error) + "}");
}

}  // namespace tessary::serve::browser
