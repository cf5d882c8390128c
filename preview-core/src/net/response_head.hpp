// The head of an answer as the connection writes it, on either scheme.
#pragma once

#include <string>

#include "tessary/core/response.hpp"

namespace tessary::core {

// Fills `head`, which a connection keeps from one request to the next so that its capacity is
// allocated once: the status line, the answer's headers, the date, the body's length when the
// answer states none (a stream's length is where the connection closes) and the connection
// header.
void head_of(std::string& head, const Response& response, bool keep_alive, unsigned version);

}  // namespace tessary::core
