// Property: valid_host accepts a host header exactly when a plain reading of the host rule
// does: [userinfo "@"] host ":" port, the port equal to the preview's, the host "localhost"
// (any case) or a strict dotted-decimal IPv4 address on loopback (or, for the local
// network, in a private or link-local block). First input byte: flags; then the value.
#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "site/request_gate.hpp"

namespace {

constexpr std::uint16_t port = 8080;

bool userinfo_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=:").find(c) != std::string_view::npos;
}

bool valid_userinfo(std::string_view text) {
  auto hex = [](char c) {
    return std::string_view("0123456789abcdefABCDEF").find(c) != std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) return false;
      i += 2;
    } else if (!userinfo_char(text[i])) {
      return false;
    }
  }
  return true;
}

// Four numbers 0..255 without leading zeros; the octets land in out.
bool dotted(std::string_view text, unsigned (&out)[4]) {
  for (int k = 0; k < 4; ++k) {
    const auto dot = k < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return false;
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return false;
    out[k] = value;
    text.remove_prefix(k < 3 ? dot + 1 : dot);
  }
  return true;
}

bool reference(std::string_view value, bool lan) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  const auto at = value.rfind('@');
  if (at != std::string_view::npos) {
    if (!valid_userinfo(value.substr(0, at))) return false;
    value.remove_prefix(at + 1);
  }
  const auto colon = value.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = value.substr(0, colon), digits = value.substr(colon + 1);
  if (digits.empty()) return false;
  unsigned long number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 65535) return false;
  }
  if (number != port) return false;
  if (host.size() == 9) {
    std::string lower(host);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "localhost") return true;
  }
  unsigned a[4];
  if (!dotted(host, a)) return false;
  if (a[0] == 127) return true;
  return lan && (a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
                 (a[0] == 169 && a[1] == 254));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool lan = data[0] & 1, twice = data[0] & 2;
  const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  boost::beast::http::fields headers;
  try {
    headers.insert(boost::beast::http::field::host, value);
    if (twice) headers.insert(boost::beast::http::field::host, "localhost:8080");
  } catch (const std::exception&) {
    return 0;  // Beast refuses the value itself; such a header never reaches the gate
  }
  // Beast trims surrounding white space as it stores a value; the rule reads what it stored.
  const std::string_view stored = headers[boost::beast::http::field::host];
  const bool accepted = tessary::core::valid_host(headers, port, lan);
  FUZZ_CHECK(accepted == (!twice && reference(stored, lan)));
  return 0;
}
