// Who may reach a preview: this computer only, or the local network too.
#pragma once

#include <optional>
#include <string_view>

namespace tessary::core {

enum class Scope { local, lan };

std::string_view to_string(Scope scope) noexcept;
// Exactly "local" or "lan"; anything else is no scope.
std::optional<Scope> parse_scope(std::string_view text) noexcept;

}  // namespace tessary::core
