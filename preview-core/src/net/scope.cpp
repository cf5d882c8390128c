// The scope's two names, as the API and the command line spell them.
#include "tessary/core/scope.hpp"

namespace tessary::core {

std::string_view to_string(Scope scope) noexcept { return scope == Scope::lan ? "lan" : "local"; }

std::optional<Scope> parse_scope(std::string_view text) noexcept {
  if (text == "local") return Scope::local;
  if (text == "lan") return Scope::lan;
  return std::nullopt;
}

}  // namespace tessary::core
