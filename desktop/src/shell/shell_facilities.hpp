// The command layer's outside facilities, for real: the GTK folder chooser, the default-handler
// launcher and the GTK clipboard.
#pragma once

#include <gtk/gtk.h>

#include "facilities.hpp"

namespace tessary::desktop {

class ChooserDialog final : public FolderDialog {
 public:
  // `main_window` is read on the main thread only; it may still be null while the window opens.
  explicit ChooserDialog(GtkWindow* const& main_window) : main_window_(main_window) {}
  void show(const Caller& parent, std::string_view title, FolderAnswer answer) override;

 private:
  GtkWindow* const& main_window_;
};

class DefaultHandlerOpener final : public Opener {
 public:
  bool open(const std::string& url) override;
};

class SystemClipboard final : public Clipboard {
 public:
  bool write_text(const std::string& text) override;
};

}  // namespace tessary::desktop
