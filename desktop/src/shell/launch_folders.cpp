/*
 * Issues one "preview_start" command per folder in the main window's name, turns each reply into a
 * JSON event and sends it to the page from the main thread.
 */
#include "launch_folders.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <memory>

#include "main_thread.hpp"
#include "main_window.hpp"

namespace tessary::desktop {
namespace json = boost::json;

std::string start_event(const Reply& reply) {
  if (const auto* answer = std::get_if<Answer>(&reply)) {
    // With an error code, bad JSON does not throw; like an answer without "preview", it falls
    // through to startFailed with a null error.
    boost::system::error_code ec;
    json::value started = json::parse(answer->json, ec);
    if (!ec && started.is_object() && started.as_object().contains("preview"))
      return json::serialize(
          json::object{{"type", "started"}, {"preview", started.as_object().at("preview")}});
  }
  json::value error = nullptr;
  if (const auto* failure = std::get_if<commands::CommandError>(&reply))
    error = json::object{{"code", failure->code}, {"message", failure->message}};
  return json::serialize(json::object{{"type", "startFailed"}, {"error", error}});
}

void start_launch_folders(const CommandHandler& commands, WebKitWebView* view,
                          const std::vector<std::string>& folders, PageEvents& events) {
  for (const auto& folder : folders) {
    // The main window is the caller: the preview joins its list, under the same checks.
    const char* address = webkit_web_view_get_uri(view);
    // The address is copied into the caller record, so the record does not depend on the view's
    // own string.
    auto caller = std::make_shared<const RecordedCaller>(
        main_window_label, address != nullptr ? std::optional<std::string>(address) : std::nullopt);
    commands("preview_start", json::serialize(json::object{{"path", folder}, {"scope", "local"}}), caller,
             [&events](Reply reply) {
               // The event text is built where the reply arrives; only the finished string crosses
               // to the main thread, where send must run.
               post_to_main([&events, detail = start_event(reply)] { events.send(detail); });
             });
  }
}

}  // namespace tessary::desktop
