#include "ui_mode.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>

#include "management_server.hpp"
#include "manager_backend.hpp"
#include "tessary/core/runtime.hpp"

namespace tessary::desktop::browser {

int run_ui(core::Runtime& runtime, core::PreviewManager& manager, const sigset_t& stop_signals) {
  ManagerBackend backend(manager);
  auto server = ManagementServer::start(runtime.executor(), backend);
  if (!server) {
    std::fprintf(stderr, "%s: %s\n", core::code(server.error()).data(), core::message(server.error()).data());
    return 1;
  }
  std::printf("%s\n", (*server)->url().c_str());
  std::fflush(stdout);

  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  // No new request may start a preview once the registry is shutting down.
  (*server)->stop();
  boost::asio::co_spawn(runtime.executor(), manager.shutdown(), boost::asio::use_future).get();
  return 0;
}

}  // namespace tessary::desktop::browser
