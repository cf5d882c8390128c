// Property: range agrees with a plain reading of the range rule built on std::from_chars,
// and a served range always lies inside the file. First 8 input bytes: the file's length.
#include "site/range.hpp"

#include <boost/beast/http/fields.hpp>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"

namespace {

using namespace tessary::core;

std::optional<std::uint64_t> number(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

RangeRequest reference(const std::optional<std::string>& header, std::uint64_t len) {
  if (!header) return WholeFile{};
  std::string_view value = *header;
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return Unsatisfiable{};
  if (value.substr(0, 6) != "bytes=") return Unsatisfiable{};
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos || len == 0) return Unsatisfiable{};
  const auto first = value.substr(0, dash), last = value.substr(dash + 1);
  std::uint64_t start = 0, end = len - 1;
  if (first.empty()) {
    const auto n = number(last);
    if (!n || *n == 0) return Unsatisfiable{};
    start = *n > len ? 0 : len - *n;
  } else {
    const auto s = number(first);
    if (!s) return Unsatisfiable{};
    start = *s;
    if (!last.empty()) {
      const auto e = number(last);
      if (!e) return Unsatisfiable{};
      if (*e < end) end = *e;
    }
  }
  if (start >= len || end < start) return Unsatisfiable{};
  return ByteRange{start, end - start + 1};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::uint64_t len;
  std::memcpy(&len, data, sizeof len);
  if (data[8] & 1) len %= 4096;  // small files too, where suffix and end clamps matter
  std::optional<std::string> header;
  boost::beast::http::fields headers;
  if (!(data[8] & 2)) {
    headers.insert(boost::beast::http::field::range,
                   std::string_view(reinterpret_cast<const char*>(data + 9), size - 9));
    // Beast trims surrounding white space as it stores a value; the rule reads what it stored.
    header.emplace(headers[boost::beast::http::field::range]);
    headers.insert(boost::beast::http::field::range, "bytes=0-0");  // only the first counts
  }
  const RangeRequest got = range(headers, len);
  const RangeRequest want = reference(header, len);
  FUZZ_CHECK(got.index() == want.index());
  if (const auto* r = std::get_if<ByteRange>(&got)) {
    FUZZ_CHECK(*r == std::get<ByteRange>(want));
    FUZZ_CHECK(r->count >= 1 && r->start < len && r->count <= len - r->start);
  }
  return 0;
}
