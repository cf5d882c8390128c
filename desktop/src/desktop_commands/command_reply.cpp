/*
 * Sorts a reply into resolved or rejected and picks the text that goes with it.
 */
#include "command_reply.hpp"

namespace tessary::desktop {

bool resolves(const Reply& reply) noexcept { return std::holds_alternative<Answer>(reply); }

std::string reply_text(const Reply& reply) {
  if (const auto* answer = std::get_if<Answer>(&reply)) return answer->json;
  if (const auto* error = std::get_if<commands::CommandError>(&reply)) return to_json(*error);
  // Rejection is the alternative left after the two tests above.
  return std::get<Rejection>(reply).text;
}

}  // namespace tessary::desktop
