// Properties of what an https preview decides before TLS or the folder see a byte: the first
// byte's split, the protocol picked from a client's ALPN list (against a plain reading of the
// list), and the way a plain request is sent to https (only after the host check, only for a
// network host, and a Location made of the checked host and port, without any user part, and
// the target alone).
// Input: a flags byte, then the host header and the target split at the first NUL; the whole
// input is also read as an ALPN list.
#include "site/https_front.hpp"

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "net/tls_connection.hpp"
#include "site/request_gate.hpp"
#include "tls/alpn.hpp"

namespace {

constexpr std::uint16_t port = 8443;

// Each entry: a length byte (at least 1), then that many bytes; the first entry that is
// exactly http/1.1 counts, and nothing after a malformed entry does.
std::optional<std::size_t> reference_alpn(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = data[at];
    if (length == 0 || at + 1 + length > size) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(data + at + 1), length) == "http/1.1") return at + 1;
    at += 1 + length;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto found = tessary::core::find_http11({data, size});
  FUZZ_CHECK(found == reference_alpn(data, size));
  if (size == 0) return 0;
  FUZZ_CHECK(tessary::core::starts_tls(data[0]) == (data[0] == 0x16));

  const bool lan = (data[0] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto split = rest.find('\0');
  const std::string_view raw_host = rest.substr(0, split);
  const std::string_view target =
      split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  boost::beast::http::fields headers;
  headers.insert(boost::beast::http::field::host, raw_host);
  std::string_view host = headers[boost::beast::http::field::host];  // as the server reads it

  const auto location = tessary::core::https_location(headers, target, port, lan);
  if (!location) return 0;
  FUZZ_CHECK(tessary::core::valid_host(headers, port, lan));
  host.remove_prefix(host.rfind('@') == std::string_view::npos ? 0 : host.rfind('@') + 1);  // no user part
  FUZZ_CHECK(location->starts_with("https://" + std::string(host) + "/"));
  const std::string_view after_host = std::string_view(*location).substr(8 + host.size());
  // The rest is the target's own path and query, nothing of another authority.
  FUZZ_CHECK(target.starts_with('/')
                 ? target.starts_with(after_host.substr(0, after_host.find('?')))
                 : target.find(after_host.substr(0, after_host.find('?'))) != std::string_view::npos);
  for (const char c : *location) FUZZ_CHECK(c > 0x20 && c < 0x7F);
  const std::string_view name = host.substr(0, host.rfind(':'));
  FUZZ_CHECK(name != "localhost" && !name.starts_with("127."));
  return 0;
}
