// The updater's configuration, compiled in: update host, minisign public key, signed-version
// switch and time limits, and the desktop's CA bundle, found where its distribution keeps it.
// The program reads no other setting at run time; tests build their own value of this record
// (their host, trust store and shorter limits) and hand it over.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace tessary::desktop {

struct UpdaterSettings {
  std::string host;        // the update server; also the only host UpdateOrigin allows
  std::string public_key;  // base64 of a minisign public-key file
  bool require_signed_version = true;
  std::chrono::milliseconds check_limit{20'000};
  std::chrono::milliseconds download_limit{300'000};
  std::filesystem::path executable;  // empty: the running program
  std::string ca_file;               // empty: libcurl's default trust store
  std::string connect_to;            // empty: reach the host by its own name
};

// This build's configuration (host and key are CMake cache settings).
UpdaterSettings compiled_updater_settings();

// "Tessary-Updater/VERSION": the product token sent with every request.
const std::string& updater_user_agent();

}  // namespace tessary::desktop
