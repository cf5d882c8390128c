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
};

// {"id","name","path","port","urls","scope","startedAt","live"}, keys in that order.
boost::json::object to_json(const Preview& preview);

// UTC, YYYY-MM-DDTHH:MM:SS, then .fff/.ffffff/.fffffffff only when needed, then +00:00.
std::string rfc3339(std::chrono::system_clock::time_point time);

}  // namespace tessary::core
