// The outside facilities the commands reach through small interfaces: the folder chooser,
// the default-handler launcher, the clipboard, and the two update operations. The shell
// and the updater implement them; the tests substitute their own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "caller.hpp"
#include "folder_answer.hpp"
#include "update_state.hpp"

namespace tessary::desktop {

class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  // Called on a runtime thread; returns at once. Shows a folders-only, single-choice chooser
  // titled `title`, attached to the caller's window, and calls `answer` once it closes. When
  // it cannot be shown, `answer` is dropped unrun.
  virtual void show(const Caller& parent, std::string_view title, FolderAnswer answer) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Called on a blocking-pool thread. Opens `url` with the default handler and waits for the
  // launcher; false when it could not be started or failed.
  virtual bool open(const std::string& url) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Called on a blocking-pool thread. Replaces the clipboard's content with `text`.
  virtual bool write_text(const std::string& text) = 0;
};

// The updater's two commands. They never fail: every failure is a view in phase "error".
class UpdateCommands {
 public:
  virtual ~UpdateCommands() = default;
  virtual boost::asio::awaitable<UpdateView> check() = 0;
  virtual boost::asio::awaitable<UpdateView> install() = 0;
};

struct Facilities {
  FolderDialog& dialog;
  Opener& opener;
  Clipboard& clipboard;
  UpdateCommands* updates = nullptr;  // until set, update_check and update_install are unknown names
};

}  // namespace tessary::desktop
