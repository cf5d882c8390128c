// What the management API asks of the preview registry. Answers are the command layer's own
// JSON results and errors, so the page sees the same thing in both modes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "failure.hpp"
#include "start_arguments.hpp"
#include "tessary/core/preview.hpp"

namespace tessary::serve::browser {

class Backend {
 public:
  virtual ~Backend() = default;
  // DesktopView, with "folderPickerAvailable" false: there is no chooser in a browser.
  virtual boost::asio::awaitable<std::string> state() = 0;
  // StartedPreview, after the command layer's checked start.
  virtual boost::asio::awaitable<std::expected<std::string, commands::CommandError>> start(
      commands::StartArguments request) = 0;
  // Acknowledged, or PREVIEW_NOT_FOUND.
  virtual boost::asio::awaitable<std::expected<std::string, commands::CommandError>> stop(std::string id) = 0;
};

}  // namespace tessary::serve::browser
