// One HTTPS GET with libcurl: a total time limit over the whole road, redirects followed by
// our own loop so that the redirect policy sees every target, the body handed over per chunk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::desktop {

struct HttpSettings {
  std::string user_agent;
  std::string ca_file;     // empty: the library's default trust store
  std::string connect_to;  // "HOST:PORT:ADDRESS:PORT" to reach a host elsewhere; empty: none
  // Asked for every redirect target; a refused redirect ends the request with its own status.
  std::function<bool(std::string_view url)> allows_redirect;
  // Asked again and again while a transfer runs (at least once a second, even when nothing
  // arrives); true ends it at once as a transport failure. Empty: never.
  std::function<bool()> abandoned;
};

struct HttpRequest {
  std::string url;
  std::string accept;
  std::chrono::milliseconds limit{0};  // for everything: connecting, redirects, the whole body
  // Receives the body of a success response chunk by chunk (with the announced length);
  // without it the body is collected into the response.
  std::function<void(std::string_view chunk, std::optional<std::uint64_t> total)> on_chunk;
};

struct HttpResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string body;  // only without on_chunk, and only for a success status
};

// At most this many redirects are followed per request.
inline constexpr int max_redirects = 3;

// Empty on a transport failure (name, connection, TLS, time limit, abandoned).
std::optional<HttpResponse> http_get(const HttpSettings& settings, const HttpRequest& request);

// Content-Length as announced: visible ASCII, an unsigned decimal ("+" allowed) within 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace tessary::desktop
