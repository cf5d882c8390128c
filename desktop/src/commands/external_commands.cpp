/*
 * Carries out the commands that reach outside the program: choosing a folder, opening a preview's
 * address and copying it. Each first asks require_main() and returns its error if refused. The
 * picker then takes the update lock for reading and the picker permit, hands both to the dialog's
 * answer and waits on a one-shot channel. Open and copy compare the address with the manager's
 * current list, then call the opener or the clipboard on the blocking pool.
 */
#include "external_commands.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>

#include "command_results.hpp"
#include "desktop_state.hpp"
#include "require_main.hpp"

namespace tessary::desktop {
namespace {

namespace net = boost::asio;

// Whether `url` is, byte for byte, one of the current URLs of the first preview with `id`.
net::awaitable<bool> is_current_url(DesktopState& state, const std::string& id, const std::string& url) {
  const auto previews = co_await state.manager.list();
  const auto preview = std::ranges::find(previews, id, &core::Preview::id);
  // The end test comes first, as an unknown id leaves no preview whose urls could be read.
  co_return preview != previews.end() && std::ranges::find(preview->urls, url) != preview->urls.end();
}

// Temporaries are kept out of co_await expressions here: g++ 12 can destroy them too early.
net::awaitable<bool> on_blocking_pool(net::thread_pool& pool, std::function<bool()> work) {
  auto body = [work = std::move(work)]() -> net::awaitable<bool> { co_return work(); };
  // This coroutine is suspended while a pool thread runs the work, so a slow call does not hold up
  // a runtime thread. An exception from the work is rethrown here.
  const bool done = co_await net::co_spawn(pool, std::move(body), net::use_awaitable);
  co_return done;
}

}  // namespace

net::awaitable<Reply> preview_pick_folder(const Caller& caller, DesktopState& state, FolderDialog& dialog) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  // Tried, not awaited: while an install holds the lock for writing, the page gets a busy error at
  // once.
  auto guard = state.update_lock.try_read();
  if (!guard) co_return errors::update_busy_pick;
  // There is one permit, so a second pick while a chooser is open is refused, not queued.
  auto permit = state.picker.try_acquire();
  if (!permit) co_return errors::picker_busy;

  OneShot<ChosenFolder> channel;
  // Permit and guard move into the answer, so how long they are held follows the answer and not
  // this coroutine.
  dialog.show(caller, folder_chooser_title,
              FolderAnswer(channel.sender(), std::move(*permit), std::move(*guard)));
  const std::optional<ChosenFolder> answer = co_await channel.receive();
  if (!answer) co_return errors::picker_failed;
  // The exit may have begun while the chooser was open; a folder chosen then is dropped.
  if (state.exiting()) co_return errors::exiting;
  // JSON text has to be UTF-8 while a folder name may hold other bytes, so a folder can be chosen
  // and still be impossible to report.
  auto json = picked_folder_json(*answer);
  if (!json) co_return Rejection{"the chosen folder's path is not valid UTF-8"};
  co_return Answer{std::move(*json)};
}

net::awaitable<Reply> preview_open(const Caller& caller, DesktopState& state, Opener& opener,
                                   net::thread_pool& blocking, std::string id, std::string url) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  const bool current = co_await is_current_url(state, id, url);
  if (!current) co_return errors::url_not_current;
  // Capturing `url` by reference works because it is a by-value parameter in this coroutine's
  // frame, which stays suspended until the work has finished.
  std::function<bool()> open = [&opener, &url] { return opener.open(url); };
  const bool opened = co_await on_blocking_pool(blocking, std::move(open));
  if (!opened) co_return errors::browser_unavailable;
  co_return Answer{acknowledged_json()};
}

net::awaitable<Reply> preview_copy(const Caller& caller, DesktopState& state, Clipboard& clipboard,
                                   net::thread_pool& blocking, std::string id, std::string url) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  // The page can have only an address the preview has now copied, not text of its own choosing.
  const bool current = co_await is_current_url(state, id, url);
  if (!current) co_return errors::url_not_current;
  std::function<bool()> copy = [&clipboard, &url] { return clipboard.write_text(url); };
  const bool copied = co_await on_blocking_pool(blocking, std::move(copy));
  if (!copied) co_return errors::clipboard_unavailable;
  co_return Answer{acknowledged_json()};
}

}  // namespace tessary::desktop
