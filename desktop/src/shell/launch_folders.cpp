/*
 * Spawns one coroutine per folder on the runtime's executor; each completion is turned into JSON
 * text there and then posted to the main thread, where the page is told.
 */
#include "launch_folders.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <exception>

#include "main_thread.hpp"
#include "tessary/core/runtime.hpp"

namespace tessary::desktop {
namespace json = boost::json;

std::string start_event(const std::optional<StartOutcome>& outcome) {
  // Two layers are tested: the optional is empty if the start threw, and the inner outcome holds
  // either a preview or an error.
  if (outcome && *outcome)
    return json::serialize(json::object{{"type", "started"}, {"preview", core::to_json(**outcome)}});
  json::value error = nullptr;
  if (outcome) error = json::object{{"code", outcome->error().code}, {"message", outcome->error().message}};
  return json::serialize(json::object{{"type", "startFailed"}, {"error", error}});
}

void start_launch_folders(const CommandContext& commands, const std::vector<std::string>& folders,
                          PageEvents& events) {
  // No start waits for an earlier one, so events may reach the page in another order than
  // `folders`.
  for (const auto& folder : folders) {
    boost::asio::co_spawn(commands.runtime.executor(),
                          start_for_main_window(commands.state, folder, core::Scope::local, /*live=*/false),
                          [&events](std::exception_ptr failure, StartOutcome started) {
                            std::optional<StartOutcome> outcome;
                            // After an exception `started` is just a default-constructed value, so
                            // it is dropped and the page gets a null error.
                            if (!failure) outcome = std::move(started);
                            post_to_main([&events, detail = start_event(outcome)] { events.send(detail); });
                          });
  }
}

}  // namespace tessary::desktop
