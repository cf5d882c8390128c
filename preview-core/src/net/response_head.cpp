/*
 * Builds the text that precedes a body and reads file bytes into a string. head_of replaces what
 * its string held while append_file extends it, so with one shared buffer the head comes first.
 * The announced length is taken from the response alone, before any file is read.
 */
#include "net/response_head.hpp"

#include <unistd.h>

#include <array>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "net/http_date.hpp"

namespace tessary::core {

namespace http = boost::beast::http;

namespace {

void append_number(std::string& out, std::uint64_t n) {
  // The largest 64-bit value has 20 digits, so the conversion always fits.
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
  out.append(digits.data(), end);
}

// The length the body will have on the wire when the handler did not state one itself.
std::uint64_t body_length(const Response& response) {
  if (const auto* text = std::get_if<std::string>(&response.body)) return text->size();
  if (const auto* file = std::get_if<FileSlice>(&response.body)) return file->count;
  // A 100-byte slice with a 20-byte tail announces 120.
  if (const auto* tagged = std::get_if<FileWithTail>(&response.body))
    return tagged->file.count + tagged->tail.size();
  return 0;
}

}  // namespace

void head_of(std::string& head, const Response& response, bool keep_alive, unsigned version) {
  head.assign("HTTP/1.1 ");
  append_number(head, response.status);
  head += ' ';
  const auto reason = http::obsolete_reason(http::int_to_status(response.status));
  head.append(reason.data(), reason.size());
  head += "\r\n";
  for (const auto& [name, value] : response.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "date: ";
  head += http_date_now();
  head += "\r\n";
  // A stream's length is where the connection closes.
  if (!response.find("content-length") &&
      !std::holds_alternative<std::shared_ptr<BodyStream>>(response.body)) {
    head += "content-length: ";
    append_number(head, body_length(response));
    head += "\r\n";
  }
  // HTTP/1.1 (version 11) persists by default, so only older clients must be told.
  if (!keep_alive)
    head += "connection: close\r\n";
  else if (version < 11)
    head += "connection: keep-alive\r\n";
  head += "\r\n";
}

bool append_file(std::string& out, int fd, std::uint64_t offset, std::size_t count) {
  const std::size_t at = out.size();
  out.resize(at + count);
  std::size_t got = 0;
  while (got < count) {
    // A read may come back short, so each round continues behind what it already got.
    const ssize_t n = ::pread(fd, out.data() + at + got, count - got, static_cast<off_t>(offset + got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // Drops the unfilled rest: 60 of 100 bytes read leaves 60 appended and returns false.
  out.resize(at + got);
  return got == count;
}

}  // namespace tessary::core
