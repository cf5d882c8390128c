#include "ui_mode.hpp"

#include <cstdio>

#include "management_server.hpp"
#include "manager_backend.hpp"

namespace tessary::serve::browser {

int run_ui(core::Runtime& runtime, core::PreviewManager& manager, const process::StopSignals& stop) {
  ManagerBackend backend(manager);
  auto server = ManagementServer::start(runtime.executor(), backend);
  if (!server) {
    process::print_failure(server.error());
    return 1;
  }
  std::printf("%s\n", (*server)->url().c_str());
  std::fflush(stdout);

  stop.wait();
  // No new request may start a preview once the registry is shutting down.
  (*server)->stop();
  process::shut_down(runtime, manager);
  return 0;
}

}  // namespace tessary::serve::browser
