/*
 * Handles requests while live mode is on. The folder's admission check runs first; an admitted
 * request is then answered here if it names the script or event path, and by the folder otherwise.
 * What the folder served is reported to the live site, and complete HTML answers and listings get
 * the tag that makes the page load the script.
 */
#include "live/live_handler.hpp"

#include <string>

#include "live/live_script.hpp"
#include "site/plain.hpp"

namespace tessary::core {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

Response event_stream(std::shared_ptr<BodyStream> stream) {
  Response response{.status = 200, .headers = {}, .body = {}};
  response.headers.reserve(5);
  response.headers.emplace_back("content-type", "text/event-stream");
  response.body = std::move(stream);
  return response;
}

// Takes the bare type or one followed directly by parameters, so "text/html;charset=utf-8" matches
// and "text/html5" does not.
bool html(std::string_view type) { return type == "text/html" || type.starts_with("text/html;"); }

// The tag after the page's own bytes; content-length counts it.
void append_tag(FolderAnswer& answer, bool head) {
  Response& response = answer.response;
  // Set before the HEAD return so that HEAD and GET announce the same length: a page of 1000 bytes
  // gives 1000 + 41 = 1041.
  response.set("content-length", std::to_string(answer.length + live_tag.size()));
  if (head) return;
  if (auto* file = std::get_if<FileSlice>(&response.body))
    response.body = FileWithTail{std::move(*file), std::string(live_tag)};
  else if (auto* text = std::get_if<std::string>(&response.body))
    *text += live_tag;
  else
    response.body = std::string(live_tag);  // an empty page
}

}  // namespace

LiveHandler::LiveHandler(FolderSettings settings, asio::thread_pool::executor_type blocking,
                         std::shared_ptr<LiveSite> live)
    : folder_(std::move(settings), std::move(blocking)), live_(std::move(live)) {
  // Done in the constructor, so it comes before any request, as `follow` requires.
  live_->follow(folder_.root());
}

// A coroutine that holds only a view of `target` and a reference to `headers`: the caller keeps
// both alive until it finishes.
asio::awaitable<Response> LiveHandler::live_answer(http::verb method, std::string_view target,
                                                   const http::fields& headers) const {
  const bool head = method == http::verb::head;
  // Our own two paths pass the same checks as every request.
  auto admitted = folder_.admit(method, target, headers);
  if (!admitted) co_return std::move(admitted.error());
  const TargetParts& parts = *admitted;
  if (parts.path == live_script_path || parts.path == live_events_path) {
    std::optional<Response> own;
    if (parts.path == live_script_path) own = body_answer("text/javascript", std::string(live_script));
    if (parts.path == live_events_path) {
      // Refused because live was turned off meanwhile: the folder answers, as it does while off.
      auto stream = live_->open_stream();
      if (stream)
        own = event_stream(std::move(stream));
      else if (live_->on())
        own = plain(503);
    }
    if (own) {
      add_common_headers(*own);
      if (head) own->body = std::monostate{};
      co_return std::move(*own);
    }
  }

  FolderAnswer answer = co_await folder_.serve(method, parts, headers);
  Response& response = answer.response;
  using Kind = FolderAnswer::Kind;
  const auto* file = std::get_if<FileSlice>(&response.body);
  // Borrowed from the body, so `served` must stamp it before `append_tag` or the return moves the
  // slice away.
  const int served_fd = file && file->file ? file->file->get() : -1;
  switch (answer.kind) {
    case Kind::file:
      // A 416 sent nothing of it.
      if (response.status != 416)
        live_->served(parts.path, answer.segments,
                      answer.trailing_slash ? Served::folder_or_file : Served::file, served_fd);
      break;
    case Kind::listing:
      live_->served(parts.path, answer.segments, Served::listing);
      break;
    case Kind::missing:
      // Only a 404 counts as absent, which lets the look-up announce a file created before its
      // folder was watched. A 403 leaves the stamp unknown, and nothing is compared.
      live_->served(parts.path, answer.segments, Served::missing, -1, response.status == 404);
      break;
    case Kind::refused:
    case Kind::redirect:
      break;
  }
  // Ranges are the file's own bytes.
  const bool page = answer.kind == Kind::listing || (answer.kind == Kind::file && html(answer.content_type));
  if (response.status == 200 && page) append_tag(answer, head);
  co_return std::move(response);
}

}  // namespace tessary::core
