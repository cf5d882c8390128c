// One running preview as the page sees it, and who may reach it.
#pragma once

#include <boost/json/fwd.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/core/addresses.hpp"
#include "tessary/core/scope.hpp"

namespace tessary::core {

struct Preview {
  std::string id;
  std::string name;
  std::string path;
  std::uint16_t port = 0;
  std::vector<std::string> urls;
  Scope scope = Scope::local;
  std::string started_at;
  bool live = false;  // its pages refresh when their files change
  // The address each of `urls` names, in the same order; not part of the JSON.
  std::vector<Ipv4> addresses;
  bool https = false;  // its network addresses speak https (a preview on the local network only)
  // The SHA-256 of the certificate authority behind its https, as uppercase hex pairs joined
  // by ':'; empty while https is off.
  std::string ca_fingerprint{};
};

// {"id","name","path","port","urls","scope","startedAt","live","https","caFingerprint"}, keys in
// that order; caFingerprint is null while https is off.
boost::json::object to_json(const Preview& preview);

// UTC, YYYY-MM-DDTHH:MM:SS, then .fff/.ffffff/.fffffffff only when needed, then +00:00.
std::string rfc3339(std::chrono::system_clock::time_point time);

}  // namespace tessary::core
