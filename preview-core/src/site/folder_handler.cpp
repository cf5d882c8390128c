#include "site/folder_handler.hpp"

#include <optional>
#include <string>
#include <utility>

#include "async/pool_hop.hpp"
#include "site/file_response.hpp"
#include "site/folder_root.hpp"
#include "site/hot_files.hpp"
#include "site/listing.hpp"
#include "site/plain.hpp"
#include "site/request_gate.hpp"
#include "site/resolve.hpp"

namespace tessary::core {
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

bool valid_header_value(std::string_view text) noexcept {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// "/" + the raw path without its leading slashes + "/", then the query if there was one.
Response redirect(const TargetParts& target) {
  std::string_view path = target.path;
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  std::string location;
  location.reserve(path.size() + 3 + (target.query ? target.query->size() : 0));
  location += '/';
  location += path;
  location += '/';
  if (target.query) {
    location += '?';
    location += *target.query;
  }
  if (!valid_header_value(location)) return plain(400);
  Response response{.status = 308, .headers = {}, .body = {}};
  response.headers.reserve(4);
  response.headers.emplace_back("location", std::move(location));
  return response;
}

// What a removed folder answers: nothing can be made in it, so every file is missing and
// its root lists nothing.
bool empty_handed(const Resolution& outcome) {
  return outcome ? std::holds_alternative<Resolved::Html>(outcome->value) : outcome.error() == 404;
}

// The headers every answer carries; a HEAD answer without its body.
Response finished(Response response, http::verb method) {
  add_common_headers(response);
  if (method == http::verb::head) response.body = std::monostate{};
  return response;
}

// The checks come first, in this order, so a refused request never reaches the disk.
std::expected<TargetParts, Response> admitted(const FolderSettings& settings, http::verb method,
                                              std::string_view target, const http::fields& headers) {
  if (method != http::verb::get && method != http::verb::head) {
    Response response = plain(405);
    response.headers.emplace_back("allow", "GET, HEAD");
    return std::unexpected(finished(std::move(response), method));
  }
  if (!valid_host(headers, settings.port, settings.lan)) return std::unexpected(finished(plain(403), method));
  const TargetParts parts = split_target(target);
  if (parts.authority && !valid_authority(*parts.authority, settings.port, settings.lan))
    return std::unexpected(finished(plain(403), method));
  return parts;
}

asio::awaitable<FolderAnswer> respond(const std::shared_ptr<FolderRoot>& root, PoolShare& share,
                                      http::verb method, TargetParts parts, const http::fields& headers) {
  using Kind = FolderAnswer::Kind;
  const auto refused = [method](unsigned status) {
    return FolderAnswer{.response = finished(plain(status), method)};
  };
  auto segments = parse_path(parts.path);
  if (!segments) co_return refused(segments.error());
  // On the raw path: /docs%2F names the folder docs without a trailing slash.
  const bool trailing_slash = parts.path.ends_with('/');
  // Nothing there, or nothing to show; other failures name nothing of the folder.
  const auto failed = [&](unsigned status) {
    if (status != 404 && status != 403) return refused(status);
    return FolderAnswer{.response = finished(plain(status), method),
                        .kind = Kind::missing,
                        .segments = std::move(*segments),
                        .trailing_slash = trailing_slash};
  };

  // The first folder stays open for the root's life, so it is used without a reference of
  // our own; one opened again later is held for the request.
  std::shared_ptr<const OpenFolder> held;
  const OpenFolder* folder = &root->first();
  if (root->replaced()) {
    held = root->current();
    folder = held.get();
  }
  std::optional<Resolution> outcome;
  for (bool looked_again = false;; looked_again = true) {
    if (root->gone()) {
      // Named, not a temporary in the co_await (g++ 12, see preview-core/README.md).
      auto step = [root] { return root->reopen(); };
      try {
        auto again = co_await on_pool(share, std::move(step));
        held = std::move(again);
      } catch (...) {
        co_return refused(500);
      }
      if (!held) co_return failed(404);  // nothing there yet: the next request looks again
      folder = held.get();
    }
    // A hot file is answered from its open descriptor; what the kernel's caches answer is
    // resolved here at once, without a thread hop.
    bool removed_folder = false;
    for (bool retried = false;; retried = true) {
      const int dir = folder->dir->get();
      if (folder->cached) {
        if (auto hot = HotFiles::find(folder->folder_number, *segments, trailing_slash)) {
          outcome = Resolved{std::move(*hot)};
        } else {
          outcome = resolve_cached(dir, folder->folder_number, *segments, trailing_slash);
          if (outcome && *outcome && std::holds_alternative<Resolved::File>((*outcome)->value))
            HotFiles::keep(dir, folder->folder_number, *segments, trailing_slash);
        }
        if (outcome && root->reopens() && empty_handed(*outcome)) removed_folder = removed(dir);
      }
      if (!outcome) {
        // The step gets its own reference on the folder and its own segments; named, not a
        // temporary in the co_await (g++ 12, see preview-core/README.md).
        auto step = [dir = folder->dir, segments = *segments, trailing_slash, reopens = root->reopens()] {
          auto resolved = resolve(dir->get(), segments, trailing_slash);
          const bool gone = reopens && empty_handed(resolved) && removed(dir->get());
          return std::pair(std::move(resolved), gone);
        };
        try {
          auto [resolved, gone] = co_await on_pool(share, std::move(step));
          outcome = std::move(resolved);
          removed_folder = gone;
        } catch (...) {
          co_return refused(500);
        }
      }
      // The table of hot files must never be what fills the descriptor table: it gives its
      // descriptors back, and the request tries once more.
      if (*outcome || outcome->error() != 503 || retried || !HotFiles::drop_all()) break;
      outcome.reset();
    }
    // The folder was removed (and perhaps made again by a build): its path is opened again,
    // once per request.
    if (!removed_folder || looked_again) break;
    root->mark_gone(folder);
    outcome.reset();
  }
  if (!*outcome) co_return failed(outcome->error());

  FolderAnswer answer{.response = {},
                      .kind = Kind::redirect,
                      .segments = std::move(*segments),
                      .trailing_slash = trailing_slash};
  auto& value = (*outcome)->value;
  if (auto* file = std::get_if<Resolved::File>(&value)) {
    answer.kind = Kind::file;
    answer.content_type = file->content_type;
    answer.length = file->len;
    answer.response = file_response(std::move(*file), headers, method == http::verb::head);
  } else if (auto* html = std::get_if<Resolved::Html>(&value)) {
    answer.kind = Kind::listing;
    answer.length = html->page.size();
    answer.response = body_answer(listing_content_type, std::move(html->page));
  } else {
    answer.response = redirect(parts);
  }
  answer.response = finished(std::move(answer.response), method);
  co_return answer;
}

}  // namespace

FolderHandler::FolderHandler(FolderSettings settings, asio::thread_pool::executor_type blocking)
    : settings_(std::move(settings)),
      root_(std::make_shared<FolderRoot>(
          OpenFolder{settings_.root, settings_.cached_lookups, settings_.folder_number}, settings_.path)),
      share_(asio::use_service<RequestRoom>(blocking.context()).share(),
             preview_share(asio::use_service<RequestRoom>(blocking.context()).share())) {}

FolderHandler::~FolderHandler() {
  HotFiles::drop_folder(settings_.folder_number);
  if (root_->replaced()) HotFiles::drop_folder(root_->current()->folder_number);
}

asio::awaitable<Response> FolderHandler::answer(http::verb method, std::string_view target,
                                                const http::fields& headers) const {
  auto parts = admitted(settings_, method, target, headers);
  if (!parts) co_return std::move(parts.error());
  FolderAnswer served = co_await respond(root_, share_, method, *parts, headers);
  co_return std::move(served.response);
}

std::expected<TargetParts, Response> FolderHandler::admit(http::verb method, std::string_view target,
                                                          const http::fields& headers) const {
  return admitted(settings_, method, target, headers);
}

asio::awaitable<FolderAnswer> FolderHandler::serve(http::verb method, const TargetParts& parts,
                                                   const http::fields& headers) const {
  return respond(root_, share_, method, parts, headers);
}

Response FolderHandler::refusal(unsigned status) const {
  Response response = plain(status);
  add_common_headers(response);
  return response;
}

}  // namespace tessary::core
