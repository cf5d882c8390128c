// The update found by the last successful check: everything an install needs to fetch and
// verify it. The updater fills it; the update state only keeps it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tessary::desktop {

struct PendingUpdate {
  std::string version;               // normalized semantic version, no leading "v"
  std::optional<std::string> notes;  // as the update server gave them
  std::string url;                   // the archive
  std::string signature;             // minisign signature text, checked at install time
  std::chrono::seconds download_limit{300};
};

}  // namespace tessary::desktop
