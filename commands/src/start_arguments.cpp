/*
 * Checks the keys one after another and returns at the first bad one, so the order of the checks
 * decides which name is reported. The names are string literals, so the returned view stays valid.
 */
#include "start_arguments.hpp"

#include <boost/json/object.hpp>

namespace tessary::commands {

std::expected<StartArguments, std::string_view> decode_start(const boost::json::object& args) {
  const boost::json::value* path = args.if_contains("path");
  if (!path || !path->is_string()) return std::unexpected("path");
  const boost::json::value* scope_text = args.if_contains("scope");
  if (!scope_text || !scope_text->is_string()) return std::unexpected("scope");
  const auto scope = core::parse_scope(scope_text->get_string());
  if (!scope) return std::unexpected("scope");
  const boost::json::value* live = args.if_contains("live");
  // A missing key gives a null pointer and counts as false; an explicit JSON null is present but
  // no boolean, so it is refused.
  if (live && !live->is_bool()) return std::unexpected("live");
  const boost::json::value* https = args.if_contains("https");
  if (https && !https->is_bool()) return std::unexpected("https");
  const bool secure = https && https->get_bool();
  if (secure && *scope != core::Scope::lan) return std::unexpected("https");
  return StartArguments{std::string(path->get_string()), *scope, live && live->get_bool(), secure};
}

}  // namespace tessary::commands
