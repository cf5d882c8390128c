#include "site/request_gate.hpp"

#include <array>
#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <charconv>
#include <iterator>
#include <optional>

#include "tessary/core/addresses.hpp"
#include "text/utf8_text.hpp"

namespace tessary::core {
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Beast 1.81's iequals reads a byte past both ends once the cases differ; this one does not.
using boost::urls::grammar::ci_is_equal;

bool port_is(std::string_view text, std::uint16_t port) noexcept {
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value == port;
}

bool accepted_address(const std::array<unsigned char, 4>& a, bool lan) noexcept {
  return admitted(Ipv4(a), lan ? Scope::lan : Scope::local);
}

// The bytes that may make a name invalid, alone or with the byte after them.
constexpr std::array<bool, 256> closer_look = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  for (unsigned char c : {':', '\\', '~', '\x7F', '\xC2'}) table[c] = true;
  return table;
}();

// Names that Windows opens as devices, should the folder ever be copied there.
bool reserved_device(std::string_view stem) noexcept {
  if (stem.size() == 3) {
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL"})
      if (ci_is_equal(stem, name)) return true;
    return false;
  }
  if (stem.size() < 4 || !(ci_is_equal(stem.substr(0, 3), "COM") || ci_is_equal(stem.substr(0, 3), "LPT")))
    return false;
  const std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

// Four decimal numbers 0 to 255 without leading zeros, as the authority grammar's IPv4 rule.
bool dotted_quad(std::string_view text, std::array<unsigned char, 4>& out) noexcept {
  for (std::size_t k = 0; k < 4; ++k) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const auto n = static_cast<std::size_t>(end - text.data());
    if (error != std::errc{} || n > 3 || (n > 1 && text[0] == '0') || value > 255) return false;
    out[k] = static_cast<unsigned char>(value);
    text.remove_prefix(n);
    if (k < 3) {
      if (text.empty() || text[0] != '.') return false;
      text.remove_prefix(1);
    }
  }
  return text.empty();
}

// The forms browsers send, HOST:PORT with "localhost" or a dotted quad and no user part,
// decided without the full grammar; nothing for any other text, which the grammar decides.
std::optional<bool> common_host(std::string_view value, std::uint16_t port, bool lan) noexcept {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = value.substr(0, colon), digits = value.substr(colon + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (ci_is_equal(host, "localhost")) return port_is(digits, port);
  std::array<unsigned char, 4> address{};
  if (!dotted_quad(host, address)) return std::nullopt;
  return port_is(digits, port) && accepted_address(address, lan);
}

}  // namespace

TargetParts split_target(std::string_view target) noexcept {
  if (!target.starts_with('/')) {
    // Absolute form; anything else (asterisk, authority form) has no path.
    const auto uri = boost::urls::parse_uri(target);
    if (!uri || !uri->has_authority()) return {};
    TargetParts parts{uri->encoded_path(), std::nullopt, uri->encoded_authority()};
    if (parts.path.empty()) parts.path = "/";
    if (uri->has_query()) parts.query = uri->encoded_query();
    return parts;
  }
  const auto end = target.find_first_of("?#");
  TargetParts parts{target.substr(0, end), std::nullopt, std::nullopt};
  if (end != std::string_view::npos && target[end] == '?') {
    const std::string_view rest = target.substr(end + 1);
    parts.query = rest.substr(0, rest.find('#'));
  }
  return parts;
}

bool valid_host(const http::fields& headers, std::uint16_t port, bool lan) {
  const auto [first, last] = headers.equal_range(http::field::host);
  if (first == last || std::next(first) != last) return false;
  return valid_authority(first->value(), port, lan);
}

bool valid_authority(std::string_view value, std::uint16_t port, bool lan) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  if (const auto quick = common_host(value, port, lan)) return *quick;
  const auto authority = boost::urls::parse_authority(value);
  if (!authority) return false;
  if (!authority->has_port() || !port_is(authority->port(), port)) return false;
  switch (authority->host_type()) {
    case boost::urls::host_type::name:
      return ci_is_equal(authority->encoded_host(), "localhost");
    case boost::urls::host_type::ipv4:
      // The grammar's dec-octets are strict: leading zeros and short forms parse as names.
      return accepted_address(authority->host_ipv4_address().to_bytes(), lan);
    default:
      return false;
  }
}

std::expected<Segments, unsigned> parse_path(std::string_view path) {
  if (path.size() > max_path_bytes) return std::unexpected(414u);
  // Every "%" must start two hex digits; the escapes decode to any byte, "/" and NUL too.
  const auto escaped = boost::urls::make_pct_string_view(path);
  if (!escaped) return std::unexpected(400u);
  const std::string decoded = escaped->decode();
  if (!valid_utf8(decoded) || !decoded.starts_with('/')) return std::unexpected(400u);

  Segments segments;
  std::size_t start = 0;
  while (start < decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view piece = std::string_view(decoded).substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (!valid_name(piece)) return std::unexpected(404u);
    if (segments.size() == max_segments) return std::unexpected(414u);
    segments.emplace_back(piece);
  }
  return segments;
}

bool valid_name(std::string_view name) noexcept {
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.back() == ' ') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!closer_look[c]) continue;  // most bytes of most names
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (c == ':' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return false;  // U+0080 to U+009F
    if (c == '~' && next >= '0' && next <= '9') return false;
  }
  return !reserved_device(name.substr(0, name.find('.')));
}

}  // namespace tessary::core
