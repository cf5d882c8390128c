// The management API's backend in the real program: the preview registry, through the same
// checks, results and errors as the desktop's preview commands.
#pragma once

#include "backend.hpp"
#include "tessary/core/preview_manager.hpp"

namespace tessary::desktop::browser {

class ManagerBackend final : public Backend {
 public:
  explicit ManagerBackend(core::PreviewManager& manager) : manager_(manager) {}

  boost::asio::awaitable<std::string> state() override;
  boost::asio::awaitable<std::expected<std::string, CommandError>> start(std::string path, core::Scope scope,
                                                                         bool live) override;
  boost::asio::awaitable<std::expected<std::string, CommandError>> stop(std::string id) override;

 private:
  core::PreviewManager& manager_;
};

}  // namespace tessary::desktop::browser
