/*
 * Turns an `Error` into a code and a Chinese message from one constant table, in which two rows
 * share a code and differ only in message.
 */
#include "tessary/core/error.hpp"

#include <array>
#include <utility>

namespace tessary::core {
namespace {

// Indexed by the variant, in declaration order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> table{{
    {"INVALID_FOLDER", "目录不存在或无法读取，请重新选择。"},
    {"PREVIEW_NOT_FOUND", "预览已经停止，请刷新列表。"},
    {"START_FAILED", "无法启动预览，请检查目录权限或重试。"},
    {"SERVER_STOPPED", "预览服务已停止，请重启应用后重试。"},
    {"SCOPE_CONFLICT", "这个目录已在预览，请先停止后再更改访问范围。"},
    {"INVALID_FOLDER",
     "这是系统的内核接口目录（如 /proc、/sys、/dev），其中没有可预览的文件，请选择普通目录。"},
}};

}  // namespace

// The value is the index, with no range check, so each variant needs its row at the same position.
std::string_view code(Error error) noexcept { return table[static_cast<std::size_t>(error)].first; }
std::string_view message(Error error) noexcept { return table[static_cast<std::size_t>(error)].second; }

}  // namespace tessary::core
