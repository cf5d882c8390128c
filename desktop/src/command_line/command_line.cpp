/*
 * Carries out a parsed command line and returns the exit status: 0 when done, 1 when a menu change
 * is refused, 2 with the usage text on stderr. Menu changes go through change_menu, which first
 * settles the bundle and the data folder and only then touches files.
 */
#include "command_line.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "app_version.hpp"
#include "bundle_location.hpp"
#include "menu_files.hpp"

namespace tessary::desktop {
namespace {

constexpr const char* not_from_bundle =
    "只有从解压后的发布包 Tessary.app 中运行 Tessary，才能安装或移除桌面入口。";
constexpr const char* no_data_folder = "找不到用户的数据文件夹，请设置 HOME 或 XDG_DATA_HOME 后重试。";

const char* failure_text(MenuFailure failure) {
  switch (failure) {
    case MenuFailure::MissingResources:
      return "应用包不完整，缺少桌面入口或图标文件，请重新解压发布包。";
    case MenuFailure::UnsupportedPath:
      return "应用包所在的路径含有桌面入口无法表示的字符，请把 Tessary.app 移到其他文件夹后重试。";
    case MenuFailure::WriteFailed:
      return "无法写入桌面入口或图标文件。";
    case MenuFailure::RemoveFailed:
      return "无法移除桌面入口或图标文件。";
  }
  // Reached only for a value outside the cases above; a new MenuFailure needs its own case or the
  // user sees an empty line.
  return "";
}

int refuse(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  return 1;
}

int change_menu(Action action) {
  // The bundle's path is what the updater keeps when it swaps in a new version, so an entry
  // naming the executable inside it stays valid across updates.
  const auto executable = running_executable();
  // A bundle implies an executable, so the check below also covers the later use of executable.
  // Removal needs the bundle too, although it works on the data folder alone.
  const auto bundle = executable ? bundle_of(executable->lexically_normal()) : std::nullopt;
  if (!bundle) return refuse(not_from_bundle);
  // GLib's home: HOME, or else the password database.
  const auto data_home = user_data_home(std::getenv("XDG_DATA_HOME"), g_get_home_dir());
  if (!data_home) return refuse(no_data_folder);

  const bool install = action == Action::install_entry;
  const auto done =
      install ? install_menu_files(*bundle / "Contents/Resources", executable->lexically_normal(), *data_home)
              : remove_menu_files(*data_home);
  if (!done) return refuse(failure_text(done.error()));
  std::puts(install ? "已将 Tessary 加入应用菜单。" : "已从应用菜单移除 Tessary。");
  return 0;
}

}  // namespace

int carry_out(const CommandLine& line) {
  const Action action = line.action;
  switch (action) {
    case Action::install_entry:
    case Action::remove_entry:
      return change_menu(action);
    case Action::version:
      // A string_view need not end in NUL, hence the explicit length, which printf takes as an
      // int.
      std::printf("Tessary %.*s\n", static_cast<int>(commands::app_version().size()),
                  commands::app_version().data());
      return 0;
    case Action::help:
      std::fputs(usage, stdout);
      return 0;
    // Neither action is carried out here; both go on to the usage text and status 2.
    case Action::open_window:
    case Action::bad_usage:
      break;
  }
  // parse_arguments fills this only for bad_usage, so otherwise the usage stands alone.
  if (!line.mistake.empty()) std::fprintf(stderr, "%s\n", line.mistake.c_str());
  std::fputs(usage, stderr);
  return 2;
}

}  // namespace tessary::desktop
