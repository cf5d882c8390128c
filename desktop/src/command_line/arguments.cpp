#include "arguments.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace tessary::desktop {

const char* const usage =
    "用法：tessary [文件夹...]\n"
    "      tessary --install-desktop-entry | --remove-desktop-entry\n"
    "      tessary --version | --help\n"
    "\n"
    "不带选项时打开 Tessary 窗口（已在运行时把它带到前面），并在本机预览每个文件夹。\n"
    "\n"
    "  --install-desktop-entry  把这份 Tessary 加入应用菜单：将桌面入口和图标写入\n"
    "                           $XDG_DATA_HOME（默认 ~/.local/share）；\n"
    "                           仅适用于解压后的发布包（Tessary.app）\n"
    "  --remove-desktop-entry   移除这个桌面入口和这些图标\n"
    "  --version                显示版本\n"
    "  --help                   显示本说明\n";

namespace {

Action option_action(std::string_view option) {
  if (option == "--install-desktop-entry") return Action::install_entry;
  if (option == "--remove-desktop-entry") return Action::remove_entry;
  if (option == "--version") return Action::version;
  if (option == "--help") return Action::help;
  return Action::bad_usage;
}

CommandLine wrong(std::string mistake) { return {Action::bad_usage, {}, std::move(mistake)}; }

}  // namespace

CommandLine parse_arguments(std::span<const char* const> arguments) {
  if (arguments.size() == 1 && std::string_view(arguments.front()).starts_with('-')) {
    const Action action = option_action(arguments.front());
    if (action == Action::bad_usage) return wrong("未知的选项：" + std::string(arguments.front()));
    return {action, {}, {}};
  }
  CommandLine line{Action::open_window, {}, {}};
  for (const std::string_view argument : arguments) {
    std::error_code error;
    if (argument.empty()) return wrong("参数不能为空。");
    if (argument.starts_with('-')) {
      // A known option is right alone; beside other arguments the line as a whole is wrong.
      if (option_action(argument) == Action::bad_usage) return wrong("未知的选项：" + std::string(argument));
      return wrong("选项 " + std::string(argument) + " 只能单独使用。");
    }
    if (!std::filesystem::exists(argument, error)) return wrong("路径不存在：" + std::string(argument));
    // Resolved in this process: a running program handed the path would resolve
    // /proc/self/cwd, or a link relative to the working folder, in its own place.
    auto folder = std::filesystem::canonical(argument, error);
    if (error) return wrong("无法使用这个路径：" + std::string(argument));
    line.folders.push_back(folder.native());
  }
  return line;
}

}  // namespace tessary::desktop
