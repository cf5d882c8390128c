/*
 * Admits the caller through require_main before reaching a facility outside the program, and turns
 * refusals into returned errors. The chooser command hands its permit and read guard to the answer
 * object, then waits on a one-shot channel for the user. Opening and copying first compare the URL
 * with what the registry lists now, then run the facility on the blocking pool and wait for its
 * result.
 */
#include "external_commands.hpp"

#include <algorithm>

#include "command_results.hpp"
#include "desktop_state.hpp"
#include "require_main.hpp"
#include "tessary/core/blocking_call.hpp"

namespace tessary::desktop {
namespace {

namespace asio = boost::asio;

// Whether `url` is, byte for byte, one of the current URLs of the first preview with `id`.
asio::awaitable<bool> is_current_url(DesktopState& state, const std::string& id, const std::string& url) {
  const auto previews = co_await state.manager.list();
  const auto preview = std::ranges::find(previews, id, &core::Preview::id);
  // The end check must come first: an unknown id leaves no preview to dereference.
  co_return preview != previews.end() && std::ranges::find(preview->urls, url) != preview->urls.end();
}

}  // namespace

asio::awaitable<Reply> preview_pick_folder(const Caller& caller, DesktopState& state, FolderDialog& dialog) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  auto guard = state.update_lock.try_read();
  if (!guard) co_return commands::errors::update_busy_pick;
  // Returning without the permit destroys the guard taken above, which gives the update lock back.
  auto permit = state.picker.try_acquire();
  if (!permit) co_return commands::errors::picker_busy;

  OneShot<ChosenFolder> channel;
  dialog.show(caller, folder_chooser_title,
              FolderAnswer(channel.sender(), std::move(*permit), std::move(*guard)));
  // Two layers of optional: an empty outer one means the answer was dropped unrun, so the chooser
  // failed. A present outer one holding nothing means the user dismissed it, which goes on to the
  // JSON as a normal answer.
  const std::optional<ChosenFolder> answer = co_await channel.receive();
  if (!answer) co_return commands::errors::picker_failed;
  // The exit may have begun while the chooser was open; a folder chosen then is dropped.
  if (state.exiting()) co_return commands::errors::exiting;
  auto json = commands::picked_folder_json(*answer);
  if (!json) co_return Rejection{"the chosen folder's path is not valid UTF-8"};
  co_return Answer{std::move(*json)};
}

asio::awaitable<Reply> preview_open(const Caller& caller, DesktopState& state, Opener& opener,
                                    asio::thread_pool& blocking, std::string id, std::string url) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  const bool current = co_await is_current_url(state, id, url);
  if (!current) co_return commands::errors::url_not_current;
  // A launcher that throws counts as one that failed. The lambda is named, not a temporary
  // in the co_await (g++ 12, see preview-core/README.md).
  auto open = [&opener, &url] { return opener.open(url); };
  // The lambda holds `url` by reference; that is a by-value parameter, so it lives in the
  // coroutine frame across the suspension.
  const std::optional<bool> opened = co_await core::blocking_call(blocking, std::move(open));
  if (!opened.value_or(false)) co_return commands::errors::browser_unavailable;
  co_return Answer{commands::acknowledged_json()};
}

asio::awaitable<Reply> preview_copy(const Caller& caller, DesktopState& state, Clipboard& clipboard,
                                    asio::thread_pool& blocking, std::string id, std::string url) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  const bool current = co_await is_current_url(state, id, url);
  if (!current) co_return commands::errors::url_not_current;
  auto copy = [&clipboard, &url] { return clipboard.write_text(url); };
  const std::optional<bool> copied = co_await core::blocking_call(blocking, std::move(copy));
  // An absent result and a plain false both end here as the same error.
  if (!copied.value_or(false)) co_return commands::errors::clipboard_unavailable;
  co_return Answer{commands::acknowledged_json()};
}

}  // namespace tessary::desktop
