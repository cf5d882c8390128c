// Plain-text error answers, answers made in memory, and the headers that every answer of the folder server
// carries.
#pragma once

#include <string>
#include <string_view>

#include "tessary/core/response.hpp"

namespace tessary::core {

// Beast's reason phrase for each status the folder server answers in plain text;
// "Request failed" for any other.
std::string_view reason(unsigned status) noexcept;

// An answer whose body is the status's reason phrase as plain text; a 503 also asks the
// client to retry after a second.
Response plain(unsigned status);

// A 200 answer made in memory: `body` as `content_type`.
Response body_answer(std::string_view content_type, std::string body);

// cache-control, x-content-type-options and referrer-policy, replacing earlier values.
void add_common_headers(Response& response);

}  // namespace tessary::core
