// The only error a command returns: a fixed upper-case code and a fixed Chinese sentence.
#pragma once

#include <string>
#include <string_view>

#include "tessary/core/error.hpp"

namespace tessary::commands {

struct CommandError {
  std::string_view code;
  std::string_view message;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// Every error a command can raise itself; the preview core's six come through from_core.
// The texts point at literals: nothing of a message is ever built at run time.
namespace errors {
inline constexpr CommandError forbidden{"FORBIDDEN", "此页面不能管理本机预览。"};
inline constexpr CommandError exiting{"SERVER_STOPPED", "应用正在退出，请稍后重新打开。"};
inline constexpr CommandError not_a_full_path{"INVALID_FOLDER", "请输入本机目录的完整路径。"};
inline constexpr CommandError url_not_current{"PREVIEW_NOT_FOUND", "预览已停止或地址已变化，请刷新后重试。"};
inline constexpr CommandError update_busy_start{"UPDATE_BUSY", "更新正在进行，请稍后再开启预览。"};
inline constexpr CommandError update_busy_pick{"UPDATE_BUSY", "更新正在进行，请稍后再选择目录。"};
inline constexpr CommandError picker_busy{"PICKER_BUSY", "文件夹选择器已经打开。"};
inline constexpr CommandError picker_failed{"PICKER_FAILED", "无法打开文件夹选择器，请重试或输入目录路径。"};
inline constexpr CommandError clipboard_unavailable{"CLIPBOARD_UNAVAILABLE",
                                                    "无法复制地址，请选中地址手动复制。"};
inline constexpr CommandError browser_unavailable{"BROWSER_UNAVAILABLE",
                                                  "无法打开系统浏览器，请复制地址后手动打开。"};
}  // namespace errors

// The preview core's variant keeps its own code and message.
CommandError from_core(core::Error error) noexcept;

// {"code":…,"message":…}, compact, in that order.
std::string to_json(const CommandError& error);

}  // namespace tessary::commands
