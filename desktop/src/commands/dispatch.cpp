/*
 * Turns one call from the page, a command name and its JSON text, into a call of the matching
 * command function. dispatch() settles the name first, then the shape of the arguments, then the
 * values the command needs; a failure at one of these steps is answered at once, as is
 * update_state. The other commands go through spawn(), which runs them as coroutines on the
 * runtime and replies when they end. Their closures share ownership of the caller but hold plain
 * references to the state, the facilities and the blocking pool, so those must outlive the work.
 */
#include "dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <exception>
#include <optional>
#include <string>

#include "desktop_state.hpp"
#include "external_commands.hpp"
#include "preview_commands.hpp"
#include "tessary/core/runtime.hpp"
#include "update_commands.hpp"

namespace tessary::desktop {
namespace {

namespace net = boost::asio;
namespace json = boost::json;

// The arguments of one call; a key that is missing, null or of the wrong type reads as nothing.
class Arguments {
 public:
  // Text that does not parse is stored as null, so a syntax error shows up as well_formed() being
  // false and not as an exception.
  explicit Arguments(std::string_view text) {
    boost::system::error_code ec;
    value_ = json::parse(text, ec);
    if (ec) value_ = nullptr;
  }
  bool well_formed() const noexcept { return value_.is_object(); }

  // Needs an object, so dispatch() asks well_formed() first. With {"id": 7} string("id") is
  // nothing, while {"id": ""} gives an empty string, which counts as present.
  std::optional<std::string> string(std::string_view key) const {
    const json::value* value = value_.as_object().if_contains(key);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string(value->get_string());
  }
  std::optional<core::Scope> scope() const {
    const json::value* value = value_.as_object().if_contains("scope");
    if (!value || !value->is_string()) return std::nullopt;
    return core::parse_scope(value->get_string());
  }

 private:
  json::value value_;
};

Rejection bad_argument(std::string_view key) { return {"missing or invalid argument: " + std::string(key)}; }

// Runs `body` on the runtime and hands its reply, or a plain rejection if it threw, to `reply`.
template <typename Body>
void spawn(const CommandContext& context, ReplyHandler reply, Body body) {
  // co_spawn keeps `body` until the coroutine has ended. That matters because the coroutine of a
  // capturing lambda reads its captures from the closure, not from its own frame.
  net::co_spawn(context.runtime.executor(), std::move(body),
                [reply = std::move(reply)](std::exception_ptr failure, Reply result) {
                  // After a throw `result` is just a default-constructed Reply, which would pass
                  // for an empty Answer, so `failure` has to be tested first.
                  if (failure)
                    reply(Rejection{"the command failed"});
                  else
                    reply(std::move(result));
                });
}

}  // namespace

void dispatch(const CommandContext& context, std::string_view name, std::string_view args_json,
              std::shared_ptr<const Caller> caller, ReplyHandler reply) {
  const Arguments args(args_json);
  // The updater's two names count as known only when its hook is set; without it they get the same
  // reply as a misspelt name. As the name is tested before the arguments, an unknown command with
  // broken JSON is still reported as not found.
  const bool known = name == "preview_state" || name == "preview_start" || name == "preview_stop" ||
                     name == "preview_pick_folder" || name == "preview_open" || name == "preview_copy" ||
                     name == "update_state" ||
                     (context.facilities.updates && (name == "update_check" || name == "update_install"));
  if (!known) return reply(Rejection{"command not found"});
  if (!args.well_formed()) return reply(Rejection{"the arguments are not a JSON object"});
  // The work may go on after this function has returned, so the closures capture the state itself
  // and not `context`.
  DesktopState& state = context.state;

  if (name == "update_state") return reply(update_state(*caller, state));

  if (name == "preview_state")
    return spawn(context, std::move(reply), [caller, &state]() -> net::awaitable<Reply> {
      co_return co_await preview_state(*caller, state);
    });

  if (name == "preview_start") {
    // path is decoded before scope, so a call with neither is rejected for path.
    auto path = args.string("path");
    if (!path) return reply(bad_argument("path"));
    const auto scope = args.scope();
    if (!scope) return reply(bad_argument("scope"));
    // `mutable` lets the body move the captured path out; the body runs once, so nothing reads it
    // again.
    return spawn(
        context, std::move(reply),
        [caller, &state, path = std::move(*path), scope = *scope]() mutable -> net::awaitable<Reply> {
          co_return co_await preview_start(*caller, state, std::move(path), scope);
        });
  }

  if (name == "preview_stop") {
    auto id = args.string("id");
    if (!id) return reply(bad_argument("id"));
    return spawn(context, std::move(reply),
                 [caller, &state, id = std::move(*id)]() mutable -> net::awaitable<Reply> {
                   co_return co_await preview_stop(*caller, state, std::move(id));
                 });
  }

  if (name == "preview_pick_folder") {
    FolderDialog& dialog = context.facilities.dialog;
    return spawn(context, std::move(reply), [caller, &state, &dialog]() -> net::awaitable<Reply> {
      co_return co_await preview_pick_folder(*caller, state, dialog);
    });
  }

  if (name == "preview_open" || name == "preview_copy") {
    auto id = args.string("id");
    if (!id) return reply(bad_argument("id"));
    auto url = args.string("url");
    if (!url) return reply(bad_argument("url"));
    // The opener and the clipboard are called on this pool, not on the runtime's executor.
    net::thread_pool& blocking = context.runtime.blocking();
    if (name == "preview_open") {
      Opener& opener = context.facilities.opener;
      return spawn(context, std::move(reply),
                   [caller, &state, &opener, &blocking, id = std::move(*id),
                    url = std::move(*url)]() mutable -> net::awaitable<Reply> {
                     co_return co_await preview_open(*caller, state, opener, blocking, std::move(id),
                                                     std::move(url));
                   });
    }
    Clipboard& clipboard = context.facilities.clipboard;
    return spawn(context, std::move(reply),
                 [caller, &state, &clipboard, &blocking, id = std::move(*id),
                  url = std::move(*url)]() mutable -> net::awaitable<Reply> {
                   co_return co_await preview_copy(*caller, state, clipboard, blocking, std::move(id),
                                                   std::move(url));
                 });
  }

  // Only the two updater commands get this far, and `known` let them through only with a hook, so
  // the pointer is not null.
  UpdateCommands& updates = *context.facilities.updates;
  if (name == "update_check")
    return spawn(context, std::move(reply), [caller, &state, &updates]() -> net::awaitable<Reply> {
      co_return co_await update_check(*caller, state, updates);
    });
  // What remains is update_install. A name added to `known` without a branch of its own above
  // would end up here and start an install.
  spawn(context, std::move(reply), [caller, &state, &updates]() -> net::awaitable<Reply> {
    co_return co_await update_install(*caller, state, updates);
  });
}

}  // namespace tessary::desktop
