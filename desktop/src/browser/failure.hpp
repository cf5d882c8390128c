// The failures the management API answers with: {"error":{"code","message"}} and a status.
#pragma once

#include <string_view>

#include "response.hpp"

namespace tessary::desktop::browser {

// Same shape as a command's error: a fixed code and a fixed Chinese sentence.
struct Failure {
  std::string_view code;
  std::string_view message;
};

// The server's own refusals; the command results keep the command layer's codes.
inline constexpr Failure forbidden{"FORBIDDEN", "此页面不能管理本机预览。"};
inline constexpr Failure bad_request{"BAD_REQUEST", "请求内容无法识别，请刷新页面后重试。"};
inline constexpr Failure not_found{"NOT_FOUND", "请求的接口不存在。"};
inline constexpr Failure method_not_allowed{"METHOD_NOT_ALLOWED", "不支持这个请求方法。"};
inline constexpr Failure payload_too_large{"PAYLOAD_TOO_LARGE", "请求内容过大。"};
inline constexpr Failure picker_unavailable{"PICKER_UNAVAILABLE",
                                            "浏览器中不能打开文件夹选择器，请直接输入目录路径。"};

// The status that goes with a code (for example PREVIEW_NOT_FOUND 404, SCOPE_CONFLICT 409).
unsigned status_of(std::string_view code) noexcept;

// A finished JSON answer: status_of(code) and the error object.
core::Response failure_response(Failure failure);

}  // namespace tessary::desktop::browser
