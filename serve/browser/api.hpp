// The answer to an admitted request: an embedded page file or the result of an API call.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "backend.hpp"
#include "gate.hpp"

namespace tessary::desktop::browser {

struct StartRequest {
  std::string path;
  core::Scope scope = core::Scope::local;
  bool live = false;
};

// {"path": string, "scope": "local"|"lan", "live": optional boolean} and nothing looser: one
// JSON object, whole body.
std::optional<StartRequest> parse_start(std::string_view body);

boost::asio::awaitable<core::Response> respond(const Admitted& admitted, std::string_view body,
                                               Backend& backend);

}  // namespace tessary::desktop::browser
