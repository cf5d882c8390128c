// The single byte range a file answer honours, read from the range request header.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <variant>

namespace tessary::core {

struct WholeFile {};
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t count = 0;  // at least 1; start + count <= the file's length
  bool operator==(const ByteRange&) const = default;
};
struct Unsatisfiable {};

using RangeRequest = std::variant<WholeFile, ByteRange, Unsatisfiable>;

// Only the first range header counts; lists of ranges and units other than bytes are unsatisfiable.
RangeRequest range(const boost::beast::http::fields& headers, std::uint64_t len);

}  // namespace tessary::core
