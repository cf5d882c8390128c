// The failures the management API answers with: {"error":{"code","message"}} and a status.
#pragma once

#include <string_view>

#include "command_error.hpp"
#include "tessary/core/response.hpp"

namespace tessary::serve::browser {

// The server's own refusals, in the command layer's error shape; the results of the preview
// commands keep their own codes and messages.
namespace refusals {
inline constexpr commands::CommandError bad_request{"BAD_REQUEST", "请求内容无法识别，请刷新页面后重试。"};
inline constexpr commands::CommandError not_found{"NOT_FOUND", "请求的接口不存在。"};
inline constexpr commands::CommandError method_not_allowed{"METHOD_NOT_ALLOWED", "不支持这个请求方法。"};
inline constexpr commands::CommandError payload_too_large{"PAYLOAD_TOO_LARGE", "请求内容过大。"};
inline constexpr commands::CommandError picker_unavailable{
    "PICKER_UNAVAILABLE", "浏览器中不能打开文件夹选择器，请直接输入目录路径。"};
}  // namespace refusals

// The status that goes with a code (for example PREVIEW_NOT_FOUND 404, SCOPE_CONFLICT 409).
unsigned status_of(std::string_view code) noexcept;

// A finished JSON answer: status_of(code) and the error object.
core::Response failure_response(const commands::CommandError& error);

}  // namespace tessary::serve::browser
