// The head of an answer as the connection writes it, on either scheme, and a small body read to go with it.
#pragma once

#include <cstdint>
#include <string>

#include "tessary/core/response.hpp"

namespace tessary::core {

// Fills `head`, which a connection keeps from one request to the next so that its capacity is
// allocated once: the status line, the answer's headers, the date, the body's length when the
// answer states none (a stream's length is where the connection closes) and the connection
// header.
void head_of(std::string& head, const Response& response, bool keep_alive, unsigned version);

// Appends up to `count` bytes of the file from `offset`, for a body small enough to go with its
// head; false when the file ended or failed first.
bool append_file(std::string& out, int fd, std::uint64_t offset, std::size_t count);

}  // namespace tessary::core
