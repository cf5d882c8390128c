/*
 * Looks up a page's call in a constant table and either answers it at once or runs it on the
 * runtime. dispatch() finds the command, checks that the arguments are a JSON object and calls the
 * row's handler, which decodes what it needs and returns a Work: a finished Reply, or an awaitable
 * that has not started yet. An awaitable goes to co_spawn, whose completion handler sends the
 * reply. The commands get plain references to the state, the facilities and the blocking pool, so
 * those must outlive the work.
 */
#include "dispatch.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <exception>
#include <optional>
#include <ranges>
#include <string>
#include <variant>

#include "desktop_state.hpp"
#include "external_commands.hpp"
#include "preview_commands.hpp"
#include "start_arguments.hpp"
#include "tessary/core/runtime.hpp"
#include "update_commands.hpp"

namespace tessary::desktop {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// The arguments of one call; a key that is missing, null or of the wrong type reads as nothing.
class Arguments {
 public:
  explicit Arguments(std::string_view text) {
    boost::system::error_code ec;
    value_ = json::parse(text, ec);
    // Null is not an object, so text that fails to parse is turned away by the same well_formed()
    // test as an array or a number.
    if (ec) value_ = nullptr;
  }
  bool well_formed() const noexcept { return value_.is_object(); }

  // May be called only once well_formed() is true, as it reads the value as an object.
  std::optional<std::string> string(std::string_view key) const {
    const json::value* value = value_.as_object().if_contains(key);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string(value->get_string());
  }
  const json::object& object() const { return value_.as_object(); }

 private:
  json::value value_;
};

Rejection bad_argument(std::string_view key) { return {"missing or invalid argument: " + std::string(key)}; }

// One decoded call, as a handler sees it.
struct Call {
  // `args` and the Call itself are gone once dispatch() returns, so a handler must move or copy
  // argument values into the awaitable. `caller` may be passed on by reference, as it is kept
  // until the work ends.
  const CommandContext& context;
  const Arguments& args;
  const Caller& caller;
};

// A reply at once (update_state, or an argument that does not decode), or the command's
// work, which runs on the runtime.
using Work = std::variant<Reply, asio::awaitable<Reply>>;

// What a command needs beyond the state and the page's facilities: the updater's hook, until
// which the command is an unknown name.
enum class Needs { nothing, updater };

// The handler is a plain function pointer, so its lambda cannot capture; what it needs has to come
// through the Call.
struct Command {
  std::string_view name;
  Needs needs;
  Work (*handler)(const Call&);
};

// preview_open and preview_copy take the same two arguments, id first.
template <typename Act>
Work with_id_and_url(const Call& call, Act act) {
  // A call with neither argument is rejected for id. `act` runs before this function returns, so
  // it may capture the Call by reference, and it receives both strings by value.
  auto id = call.args.string("id");
  if (!id) return Reply{bad_argument("id")};
  auto url = call.args.string("url");
  if (!url) return Reply{bad_argument("url")};
  return act(std::move(*id), std::move(*url));
}

// Names must be unique, as the search stops at the first match. A handler that returns an
// awaitable is no coroutine itself: it only creates one, whose body, with the caller check in it,
// does not begin until dispatch() has spawned it.
constexpr Command command_table[] = {
    {"preview_state", Needs::nothing,
     [](const Call& call) -> Work { return preview_state(call.caller, call.context.state); }},
    {"preview_start", Needs::nothing,
     [](const Call& call) -> Work {
       // On failure decode_start() yields the key at fault, which goes into the rejection text.
       auto start = commands::decode_start(call.args.object());
       if (!start) return Reply{bad_argument(start.error())};
       return preview_start(call.caller, call.context.state, std::move(start->path), start->scope,
                            start->live, start->https);
     }},
    {"preview_stop", Needs::nothing,
     [](const Call& call) -> Work {
       auto id = call.args.string("id");
       if (!id) return Reply{bad_argument("id")};
       return preview_stop(call.caller, call.context.state, std::move(*id));
     }},
    {"preview_pick_folder", Needs::nothing,
     [](const Call& call) -> Work {
       return preview_pick_folder(call.caller, call.context.state, call.context.facilities.dialog);
     }},
    {"preview_open", Needs::nothing,
     [](const Call& call) -> Work {
       return with_id_and_url(call, [&](std::string id, std::string url) {
         return preview_open(call.caller, call.context.state, call.context.facilities.opener,
                             call.context.runtime.blocking(), std::move(id), std::move(url));
       });
     }},
    {"preview_copy", Needs::nothing,
     [](const Call& call) -> Work {
       return with_id_and_url(call, [&](std::string id, std::string url) {
         return preview_copy(call.caller, call.context.state, call.context.facilities.clipboard,
                             call.context.runtime.blocking(), std::move(id), std::move(url));
       });
     }},
    {"update_state", Needs::nothing,
     [](const Call& call) -> Work { return update_state(call.caller, call.context.state); }},
    {"update_check", Needs::updater,
     [](const Call& call) -> Work {
       // find_command() gives out this row only when the hook is set, so the pointer is not null.
       // That holds only as long as the row says Needs::updater; the same goes for update_install.
       return update_check(call.caller, call.context.state, *call.context.facilities.updates);
     }},
    {"update_install", Needs::updater,
     [](const Call& call) -> Work {
       return update_install(call.caller, call.context.state, *call.context.facilities.updates);
     }},
};

// Null for an unknown name and for an updater command without its hook, so the page gets the same
// rejection for both. The pointer leads into the static table and stays valid.
const Command* find_command(const CommandContext& context, std::string_view name) {
  const auto found = std::ranges::find(command_table, name, &Command::name);
  if (found == std::ranges::end(command_table)) return nullptr;
  if (found->needs == Needs::updater && !context.facilities.updates) return nullptr;
  return found;
}

}  // namespace

void dispatch(const CommandContext& context, std::string_view name, std::string_view args_json,
              std::shared_ptr<const Caller> caller, ReplyHandler reply) {
  const Arguments args(args_json);
  // The name is judged before the arguments: an unknown command with broken JSON is reported as
  // not found.
  const Command* command = find_command(context, name);
  if (!command) return reply(Rejection{"command not found"});
  if (!args.well_formed()) return reply(Rejection{"the arguments are not a JSON object"});

  // The temporary Call ends with this statement, but the awaitable keeps the caller reference
  // taken from it. Moving the shared pointer below leaves the Caller object where it is, so that
  // reference holds.
  Work work = command->handler(Call{context, args, *caller});
  // A finished reply is sent from here, before dispatch() returns and without a turn on the
  // runtime.
  if (Reply* now = std::get_if<Reply>(&work)) return reply(std::move(*now));
  // The completion handler lives until the work ends, so it keeps the caller the work reads.
  asio::co_spawn(
      context.runtime.executor(), std::move(std::get<asio::awaitable<Reply>>(work)),
      [reply = std::move(reply), caller = std::move(caller)](std::exception_ptr failure, Reply result) {
        // When the work threw, `result` is a default-constructed Reply that resolves() would take
        // for a success, so it must not be looked at.
        if (failure)
          reply(Rejection{"the command failed"});
        else
          reply(std::move(result));
      });
}

}  // namespace tessary::desktop
