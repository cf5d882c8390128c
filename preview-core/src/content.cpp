/*
 * Turns one HTTP request into one response for a shared folder. Method, host and path are checked
 * on the coroutine first; then the disk step runs on the blocking pool, and its outcome becomes a
 * file, a listing page, a redirect or a bare status. The router adds the common headers to every
 * outcome, refusals included, and drops the body for HEAD last.
 */
#include "content.hpp"

#include <expected>
#include <string>
#include <utility>

#include "file_response.hpp"
#include "plain.hpp"
#include "pool_hop.hpp"
#include "prepare.hpp"
#include "request_gate.hpp"

namespace tessary::core {
namespace net = boost::asio;
namespace http = boost::beast::http;

namespace {

using Outcome = std::expected<Prepared, unsigned>;

bool valid_header_value(std::string_view text) noexcept {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// "/" + the raw path without its leading slashes + "/", then the query if there was one.
Response redirect(const TargetParts& target) {
  std::string_view path = target.path;
  // A location starting with two slashes would be read as a host name, so "//docs" is cut to
  // "docs" and sent as "/docs/". For a path of slashes only the search returns npos, which min()
  // turns into the whole length.
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  std::string location;
  // The 3 covers both added slashes and the question mark.
  location.reserve(path.size() + 3 + (target.query ? target.query->size() : 0));
  location += '/';
  location += path;
  location += '/';
  if (target.query) {
    location += '?';
    location += *target.query;
  }
  // The raw path and query are echoed into a header, where a line break would start another one.
  if (!valid_header_value(location)) return plain(400);
  Response response{.status = 308, .headers = {}, .body = {}};
  response.headers.reserve(4);
  response.headers.emplace_back("location", std::move(location));
  return response;
}

Response page(std::string html) {
  Response response{.status = 200, .headers = {}, .body = {}};
  response.headers.reserve(5);
  response.headers.emplace_back("content-type", "text/html; charset=utf-8");
  // Taken before the move below empties the string.
  response.headers.emplace_back("content-length", std::to_string(html.size()));
  response.body = std::move(html);
  return response;
}

// The checks come first, in this order, so a refused request never reaches the disk.
net::awaitable<Response> content(const Shared& shared, net::thread_pool::executor_type blocking,
                                 PoolReserve& reserve, http::verb method, std::string_view target,
                                 const http::fields& headers) {
  if (method != http::verb::get && method != http::verb::head) {
    Response response = plain(405);
    response.headers.emplace_back("allow", "GET, HEAD");
    co_return response;
  }
  if (!valid_host(headers, shared.port, shared.lan)) co_return plain(403);
  const TargetParts parts = split_target(target);
  if (parts.authority && !valid_authority(*parts.authority, shared.port, shared.lan)) co_return plain(403);
  auto segments = parse_path(parts.path);
  if (!segments) co_return plain(segments.error());
  // On the raw path: /docs%2F names the folder docs without a trailing slash.
  const bool trailing_slash = parts.path.ends_with('/');

  // The step gets its own reference on the folder and its own segments. Named, not a
  // temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto step = [root = shared.root, segments = std::move(*segments), trailing_slash] {
    // Runs on a pool thread, since disk calls may block; it touches only its own captures.
    return prepare(root->get(), segments, trailing_slash);
  };
  // Declared outside the try, so only a throw from the pool step becomes a 500 here.
  Outcome outcome;
  try {
    auto prepared = co_await on_pool(blocking, reserve, std::move(step));
    outcome = std::move(prepared);
  } catch (...) {
    co_return plain(500);
  }
  if (!outcome) co_return plain(outcome.error());

  auto& value = outcome->value;
  if (auto* file = std::get_if<Prepared::File>(&value))
    co_return file_response(std::move(*file), headers, method == http::verb::head);
  if (auto* html = std::get_if<Prepared::Html>(&value)) co_return page(std::move(html->page));
  // What is neither a file nor a page goes to the same path with a slash at its end: /docs?x=1
  // becomes /docs/?x=1.
  co_return redirect(parts);
}

}  // namespace

// The reserve is a service of the pool's context, so routers on one pool share it and the pool
// must outlive them.
Router::Router(Shared shared, net::thread_pool::executor_type blocking)
    : shared_(std::move(shared)),
      blocking_(std::move(blocking)),
      reserve_(net::use_service<PoolReserve>(blocking_.context())) {}

// The coroutine refers to this router, the target and the headers while it is suspended, so the
// caller keeps them alive until it completes.
net::awaitable<Response> Router::operator()(http::verb method, std::string_view target,
                                            const http::fields& headers) const {
  Response response = co_await content(shared_, blocking_, reserve_, method, target, headers);
  add_common_headers(response);
  if (method == http::verb::head) response.body = std::monostate{};
  co_return response;
}

std::shared_ptr<const Router> router(SharedDir root, std::uint16_t port, bool lan,
                                     net::thread_pool::executor_type blocking) {
  return std::make_shared<const Router>(Shared{std::move(root), port, lan}, std::move(blocking));
}

}  // namespace tessary::core
