#include "live/live_handler.hpp"

#include <charconv>
#include <string>

#include "live/live_script.hpp"
#include "site/listing.hpp"
#include "site/plain.hpp"
#include "site/request_gate.hpp"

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

bool html(const Response& response) {
  const auto* type = response.find("content-type");
  return type && (*type == "text/html" || type->starts_with("text/html;"));
}

// The tag after the page's own bytes; content-length counts it.
void append_tag(Response& response, bool head) {
  if (auto* length = response.find("content-length")) {
    std::uint64_t bytes = 0;
    std::from_chars(length->data(), length->data() + length->size(), bytes);
    response.set("content-length", std::to_string(bytes + live_tag.size()));
  }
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
  live_->follow(folder_.root());
}

asio::awaitable<Response> LiveHandler::live_answer(http::verb method, std::string_view target,
                                                   const http::fields& headers) const {
  const bool head = method == http::verb::head;
  const bool readable = head || method == http::verb::get;
  const auto& settings = folder_.settings();
  const TargetParts parts = split_target(target);
  // Our own two paths pass the same checks as every request; anything else is the folder's,
  // which checks it itself.
  const bool own_path = parts.path == live_script_path || parts.path == live_events_path;
  if (readable && own_path && valid_host(headers, settings.port, settings.lan) &&
      (!parts.authority || valid_authority(*parts.authority, settings.port, settings.lan))) {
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

  Response response = co_await folder_.answer(method, target, headers);
  if (!readable) co_return response;
  const bool folder_path = parts.path.ends_with('/');
  if (response.status == 200 || response.status == 206) {
    const auto* type = response.find("content-type");
    const bool listing = type && *type == listing_content_type;
    const auto* file = std::get_if<FileSlice>(&response.body);
    live_->served(parts.path,
                  listing       ? Served::listing
                  : folder_path ? Served::folder_or_file
                                : Served::file,
                  file && file->file ? file->file->get() : -1);
  } else if (response.status == 404 || response.status == 403) {
    live_->served(parts.path, Served::missing, -1, response.status == 404);
  }
  // Ranges are the file's own bytes.
  if (response.status == 200 && html(response)) append_tag(response, head);
  co_return response;
}

}  // namespace tessary::core
