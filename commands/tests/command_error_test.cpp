/*
 * Pins the code, the message and the JSON form of the command errors, both the constants in errors
 * and those from_core makes out of core errors. One table feeds a single loop. A new error is not
 * picked up by itself: it needs its own row.
 */
#include "command_error.hpp"

#include <gtest/gtest.h>

namespace tessary::commands {
namespace {

TEST(CommandError, EveryCodeAndMessage) {
  struct Row {
    CommandError error;
    const char* code;
    const char* message;
  };
  // Several rows share a code, such as the three with INVALID_FOLDER, so the message is what tells
  // them apart.
  const Row rows[] = {
      {errors::forbidden, "FORBIDDEN", "此页面不能管理本机预览。"},
      {errors::exiting, "SERVER_STOPPED", "应用正在退出，请稍后重新打开。"},
      {from_core(core::Error::ServerStopped), "SERVER_STOPPED", "预览服务已停止，请重启应用后重试。"},
      {errors::not_a_full_path, "INVALID_FOLDER", "请输入本机目录的完整路径。"},
      {from_core(core::Error::InvalidFolder), "INVALID_FOLDER", "目录不存在或无法读取，请重新选择。"},
      {from_core(core::Error::SystemFolder), "INVALID_FOLDER",
       "这是系统的内核接口目录（如 /proc、/sys、/dev），其中没有可预览的文件，请选择普通目录。"},
      {from_core(core::Error::PreviewNotFound), "PREVIEW_NOT_FOUND", "预览已经停止，请刷新列表。"},
      {errors::url_not_current, "PREVIEW_NOT_FOUND", "预览已停止或地址已变化，请刷新后重试。"},
      {from_core(core::Error::StartFailed), "START_FAILED", "无法启动预览，请检查目录权限或重试。"},
      {from_core(core::Error::ScopeConflict), "SCOPE_CONFLICT",
       "这个目录已在预览，请先停止后再更改访问范围。"},
      {errors::update_busy_start, "UPDATE_BUSY", "更新正在进行，请稍后再开启预览。"},
      {errors::update_busy_pick, "UPDATE_BUSY", "更新正在进行，请稍后再选择目录。"},
      {errors::picker_busy, "PICKER_BUSY", "文件夹选择器已经打开。"},
      {errors::picker_failed, "PICKER_FAILED", "无法打开文件夹选择器，请重试或输入目录路径。"},
      {errors::clipboard_unavailable, "CLIPBOARD_UNAVAILABLE", "无法复制地址，请选中地址手动复制。"},
      {errors::browser_unavailable, "BROWSER_UNAVAILABLE", "无法打开系统浏览器，请复制地址后手动打开。"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.code, row.code);
    EXPECT_EQ(row.error.message, row.message);
    // The expected JSON is joined by hand without escaping, which works only while the texts hold
    // no quote, backslash or control character.
    EXPECT_EQ(to_json(row.error),
              std::string(R"({"code":")") + row.code + R"(","message":")" + row.message + "\"}");
  }
}

}  // namespace
}  // namespace tessary::commands
