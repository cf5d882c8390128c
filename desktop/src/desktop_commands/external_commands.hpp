// The commands that reach outside the program: the folder chooser, opening a preview's URL in
// the default browser, and copying it to the clipboard.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <string>

#include "caller.hpp"
#include "command_reply.hpp"
#include "facilities.hpp"

namespace tessary::desktop {

struct DesktopState;

inline constexpr std::string_view folder_chooser_title = "选择要预览的文件夹";

// Waits for the user without a time limit; the chooser's permit and read guard belong to its
// answer, so they are held exactly as long as the chooser is open.
boost::asio::awaitable<Reply> preview_pick_folder(const Caller& caller, DesktopState& state,
                                                  FolderDialog& dialog);

// Both act only on a URL the registry currently reports for that id. The facility runs on
// the blocking pool, so no runtime thread waits for a launcher or the user interface.
boost::asio::awaitable<Reply> preview_open(const Caller& caller, DesktopState& state, Opener& opener,
                                           boost::asio::thread_pool& blocking, std::string id,
                                           std::string url);
boost::asio::awaitable<Reply> preview_copy(const Caller& caller, DesktopState& state, Clipboard& clipboard,
                                           boost::asio::thread_pool& blocking, std::string id,
                                           std::string url);

}  // namespace tessary::desktop
