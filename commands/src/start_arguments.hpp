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
  bool live = false;
  bool https = false;
};

// {"path": string, "scope": "local"|"lan", "live": optional boolean, "https": optional boolean};
// other keys are ignored. A path or scope that is missing, null or of the wrong type, a scope of
// another name, a live or https that is there but no boolean, or https on a preview of this
// computer only (loopback is a secure context already), fails with that key's name (judged in
// that order).
std::expected<StartArguments, std::string_view> decode_start(const boost::json::object& args);

}  // namespace tessary::commands
