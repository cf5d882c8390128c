// The checks every request passes before anything on disk is touched: the host header,
// the path's syntax, and the one rule for acceptable file and directory names.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::core {

constexpr std::size_t max_path_bytes = 8192;
constexpr std::size_t max_segments = 128;

// Decoded, checked names of a request path; empty for the preview's folder itself.
using Segments = std::vector<std::string>;

// The path and query of a request target, both still percent-encoded.
struct TargetParts {
  std::string_view path;  // "/" for an absolute form without path, "" when there is none
  std::optional<std::string_view> query;
  // The authority of an absolute-form target, which stands in for the host header.
  std::optional<std::string_view> authority;
};

TargetParts split_target(std::string_view target) noexcept;

// True when `authority` names this port on loopback, or on a private or link-local IPv4
// address when the preview is open to the local network.
bool valid_authority(std::string_view authority, std::uint16_t port, bool lan);
// True when there is a single host header and it passes `valid_authority`.
bool valid_host(const boost::beast::http::fields& headers, std::uint16_t port, bool lan);

// The segments of a raw path, or the status that refuses it (400, 404 or 414).
std::expected<Segments, unsigned> parse_path(std::string_view path);

// False for names a folder preview never serves or shows: dot files, separators, control
// characters, trailing dots and spaces, reserved device names and short-name markers.
bool valid_name(std::string_view name) noexcept;

}  // namespace tessary::core
