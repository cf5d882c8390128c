// The arguments of a preview start, decoded from the JSON object the page sends: the same
// rule for the desktop's bridge and for the browser-mode API.
#pragma once

#include <boost/json/fwd.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "tessary/core/scope.hpp"

namespace tessary::commands {

struct StartArguments {
  std::string path;
  core::Scope scope = core::Scope::local;
};

// {"path": string, "scope": "local"|"lan"}; other keys are ignored. A key that is missing,
// null or of the wrong type, or a scope of another name, fails with that key's name ("path"
// is judged first).
std::expected<StartArguments, std::string_view> decode_start(const boost::json::object& args);

}  // namespace tessary::commands
