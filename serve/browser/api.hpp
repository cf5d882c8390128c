// The answer to an admitted request: an embedded page file or the result of an API call.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "backend.hpp"
#include "gate.hpp"
#include "start_arguments.hpp"

namespace tessary::serve::browser {

// The whole body is one JSON object with the start arguments.
std::optional<commands::StartArguments> parse_start(std::string_view body);

boost::asio::awaitable<core::Response> respond(const Admitted& admitted, std::string_view body,
                                               Backend& backend);

}  // namespace tessary::serve::browser
