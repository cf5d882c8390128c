// What the management API asks of the desktop's preview commands. Answers are the commands'
// own JSON results and errors, so the page sees the same thing in both modes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "failure.hpp"
#include "tessary/core/preview.hpp"

namespace tessary::desktop::browser {

class Backend {
 public:
  virtual ~Backend() = default;
  // DesktopView, with "folderPickerAvailable" false: there is no chooser in a browser.
  virtual boost::asio::awaitable<std::string> state() = 0;
  // StartedPreview, after exactly the checks of preview_start.
  virtual boost::asio::awaitable<std::expected<std::string, CommandError>> start(std::string path,
                                                                                 core::Scope scope,
                                                                                 bool live) = 0;
  // Acknowledged, or PREVIEW_NOT_FOUND.
  virtual boost::asio::awaitable<std::expected<std::string, CommandError>> stop(std::string id) = 0;
};

}  // namespace tessary::desktop::browser
