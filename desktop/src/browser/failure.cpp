/*
 * Turns a failure into an HTTP response: the code selects the status, and code and message go into
 * the body under an "error" key.
 */
#include "failure.hpp"

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <utility>

#include "headers.hpp"

namespace tessary::desktop::browser {
namespace {

constexpr std::array<std::pair<std::string_view, unsigned>, 13> statuses{{
    {"BAD_REQUEST", 400},
    {"INVALID_FOLDER", 400},
    {"FORBIDDEN", 403},
    {"NOT_FOUND", 404},
    {"PREVIEW_NOT_FOUND", 404},
    {"METHOD_NOT_ALLOWED", 405},
    {"SCOPE_CONFLICT", 409},
    {"UPDATE_BUSY", 409},
    {"PAYLOAD_TOO_LARGE", 413},
    {"START_FAILED", 500},
    {"PICKER_UNAVAILABLE", 501},
    {"SERVER_STOPPED", 503},
    {"PICKER_BUSY", 409},
}};

}  // namespace

// Scans the table for an exact, case-sensitive match, so row order has no effect while names are
// unique. A code without a row, such as CLIPBOARD_UNAVAILABLE, gets 500.
unsigned status_of(std::string_view code) noexcept {
  for (const auto& [name, status] : statuses)
    if (name == code) return status;
  return 500;
}

core::Response failure_response(Failure failure) {
  boost::json::object error;
  error["code"] = failure.code;
  error["message"] = failure.message;
  boost::json::object body;
  body["error"] = std::move(error);
  return json_response(status_of(failure.code), boost::json::serialize(body));
}

}  // namespace tessary::desktop::browser
