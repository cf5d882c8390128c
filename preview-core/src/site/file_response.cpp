/*
 * Chooses status, headers and body for a file that is already open, from its length and the
 * request's range. The body is only a descriptor with an offset and a count; no file bytes are
 * read here.
 */
#include "site/file_response.hpp"

#include <charconv>
#include <string>

#include "site/range.hpp"

namespace tessary::core {
namespace {

std::string decimal(std::uint64_t value) {
  // The largest 64-bit value, 18,446,744,073,709,551,615, has exactly 20 digits, so to_chars
  // always fits.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

}  // namespace

Response file_response(Resolved::File file, const boost::beast::http::fields& headers, bool head) {
  const RangeRequest requested = range(headers, file.len);
  Response response;
  response.headers.reserve(8);
  if (std::holds_alternative<Unsatisfiable>(requested)) {
    response.status = 416;
    response.headers.emplace_back("content-range", "bytes */" + decimal(file.len));
    return response;  // the file closes unread
  }

  const auto* part = std::get_if<ByteRange>(&requested);
  const ByteRange sent = part ? *part : ByteRange{0, file.len};
  response.status = part ? 206 : 200;
  response.headers.emplace_back("content-type", file.content_type);
  response.headers.emplace_back("content-length", decimal(sent.count));
  response.headers.emplace_back("accept-ranges", "bytes");
  if (part) {
    std::string value = "bytes " + decimal(sent.start);
    value += '-';
    // The last position is inclusive: start 100 and count 50 of 1,000 bytes give "bytes
    // 100-149/1000".
    value += decimal(sent.start + sent.count - 1);
    value += '/';
    value += decimal(file.len);
    response.headers.emplace_back("content-range", std::move(value));
  }
  // HEAD keeps the content-length of the matching GET but gets no body.
  if (!head && sent.count > 0) response.body = FileSlice{std::move(file.file), sent.start, sent.count};
  return response;
}

}  // namespace tessary::core
