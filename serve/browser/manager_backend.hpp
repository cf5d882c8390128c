// The management API's backend in the real program: the preview registry, through the command
// layer's checked start and stop, the same as the desktop's commands.
#pragma once

#include "backend.hpp"
#include "tessary/core/preview_manager.hpp"

namespace tessary::serve::browser {

class ManagerBackend final : public Backend {
 public:
  explicit ManagerBackend(core::PreviewManager& manager) : manager_(manager) {}

  boost::asio::awaitable<std::string> state() override;
  boost::asio::awaitable<std::expected<std::string, commands::CommandError>> start(
      commands::StartArguments request) override;
  boost::asio::awaitable<std::expected<std::string, commands::CommandError>> stop(std::string id) override;

 private:
  core::PreviewManager& manager_;
};

}  // namespace tessary::serve::browser
