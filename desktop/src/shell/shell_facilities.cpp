#include "shell_facilities.hpp"

#include <chrono>
#include <future>
#include <memory>

#include "clipboard_text.hpp"
#include "default_handler.hpp"
#include "folder_chooser.hpp"
#include "main_thread.hpp"

namespace tessary::desktop {

// The caller passed require_main, so its window is the main window.
void ChooserDialog::show(const Caller&, std::string_view title, FolderAnswer answer) {
  post_to_main([this, title = std::string(title), answer = std::move(answer)] {
    if (main_window_ == nullptr) return;
    show_folder_chooser(main_window_, title.c_str(), answer);
  });
}

bool DefaultHandlerOpener::open(const std::string& url) { return open_with_default_handler(url); }

bool SystemClipboard::write_text(const std::string& text) {
  // GTK's clipboard lives on the main thread; this waits there, briefly, for the result.
  constexpr auto limit = std::chrono::seconds(5);
  auto written = std::make_shared<std::promise<bool>>();
  std::future<bool> result = written->get_future();
  post_to_main([written, text] { written->set_value(write_clipboard_text(text)); });
  if (result.wait_for(limit) != std::future_status::ready) return false;
  try {
    return result.get();
  } catch (const std::future_error&) {
    return false;  // the loop ended before the write ran
  }
}

}  // namespace tessary::desktop
