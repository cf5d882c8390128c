// The release manifest the update server answers, decoded strictly: a key given twice, a
// wrong type, a bad version or publication time, or a missing required key makes it unusable.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "semantic_version.hpp"

namespace tessary::desktop {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  SemanticVersion version;  // leading "v"s already removed
  std::optional<std::string> notes;
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  // Used only without "platforms"; then both are present.
  std::optional<PlatformEntry> everywhere;
};

// Empty when the body is not JSON or not a usable manifest.
std::optional<ReleaseManifest> decode_release_manifest(std::string_view body);

}  // namespace tessary::desktop
