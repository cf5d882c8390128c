// The configured client of the update server for one check (build_updater), and the
// settings a found update carries on to its download and install.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "minisign.hpp"
#include "semantic_version.hpp"
#include "update_origin.hpp"
#include "updater_settings.hpp"

namespace tessary::desktop {

// What the download and the install of a found update need.
struct InstallSettings {
  HttpSettings http;  // user agent, trust store, and the redirect policy on every request
  MinisignPublicKey public_key;
  bool require_signed_version = true;
  std::chrono::milliseconds download_limit{0};
  std::filesystem::path bundle;      // the installed ".../Tessary.app"
  std::filesystem::path executable;  // the running program inside it
};

struct UpdateClient {
  std::string endpoint;  // the manifest address
  SemanticVersion current_version;
  std::chrono::milliseconds limit{0};
  std::vector<std::string> platform_keys;  // looked up in this order
  UpdateOrigin origin;
  InstallSettings install;
};

// Absent when any step fails: an unusable endpoint or public key, a current version that is
// not a semantic version, or an executable that does not lie directly in
// BUNDLE/Contents/Linux/.
std::optional<UpdateClient> build_updater(const UpdaterSettings& settings, std::string_view current_version);

// False for a build that has no way to update itself: one compiled without an update host or
// key, or one not running from an unpacked release (a development build in its build folder).
// Such a build's failed configuration is no fault to repair.
bool updates_itself(const UpdaterSettings& settings);

// "linux-ARCH-app", then "linux-ARCH".
std::vector<std::string> platform_keys();

}  // namespace tessary::desktop
