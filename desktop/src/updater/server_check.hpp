// Asks the update server whether a newer release than the running one is offered.
// Blocking: runs on the blocking pool.
#pragma once

#include <optional>
#include <string>

#include "update_client.hpp"

namespace tessary::desktop {

struct OfferedRelease {
  std::string version;  // normalized, without leading "v"
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

struct ServerCheckResult {
  enum class Kind { Failed, NoUpdate, Offered } kind = Kind::Failed;
  OfferedRelease release;  // when Offered
};

ServerCheckResult server_check(const UpdateClient& client);

}  // namespace tessary::desktop
