// The desktop program: single instance, the shared state, the main window, the event loop
// and the orderly exit.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "page_assets.hpp"
#include "updater_settings.hpp"

namespace tessary::desktop {

inline constexpr const char* application_id = "app.tessary.Tessary";
inline constexpr const char* startup_failure = "无法启动 Tessary 桌面应用。";
// Begins the line that says why, when the reason is known (no display).
inline constexpr const char* startup_failure_prefix = "无法启动 Tessary 桌面应用：";

// Runs the program on the page from `assets` until it ends; the exit status, or the start-up
// failure text. After an update it does not return: the new executable replaces the process.
// Tests hand the updater settings of their own update server. Each of `folders` (absolute)
// is previewed on this computer only, by this program or by the one already running.
std::expected<int, std::string> run(const PageAssets& assets,
                                    const UpdaterSettings& updater = compiled_updater_settings(),
                                    const std::vector<std::string>& folders = {});

// The process entry's whole job: `run`, the failure text on standard error and status 1.
int run_main(const PageAssets& assets, const std::vector<std::string>& folders = {});

}  // namespace tessary::desktop
