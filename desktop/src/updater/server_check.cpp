/*
 * Fetches the manifest, compares its version with the running one and picks the download for this
 * platform.
 */
#include "server_check.hpp"

#include "release_manifest.hpp"

namespace tessary::desktop {

ServerCheckResult server_check(const UpdateClient& client) {
  using Kind = ServerCheckResult::Kind;
  auto response =
      http_get(client.install.http, HttpRequest{client.endpoint, "application/json", client.limit, {}});
  if (!response) return {};
  if (response->status == 204) return {Kind::NoUpdate, {}};
  // With a single endpoint, any other status outside 2xx leaves no manifest at all.
  if (response->status < 200 || response->status > 299) return {};
  auto decoded = decode_release_manifest(response->body);
  if (!decoded) return {};
  const auto& manifest = *decoded;
  // Build metadata counts here, so 1.0.0+2 is offered to a running 1.0.0+1.
  if (manifest.version <= client.current_version) return {Kind::NoUpdate, {}};

  const PlatformEntry* entry = nullptr;
  if (manifest.platforms) {
    // The first key present wins, so the order of platform_keys is the preference.
    for (const auto& key : client.platform_keys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        entry = &it->second;
        break;
      }
    }
  } else {
    entry = &*manifest.everywhere;
  }
  // A newer release without an entry for this platform is reported as Failed, not as NoUpdate.
  if (!entry) return {};
  return {Kind::Offered,
          OfferedRelease{manifest.version.text(), manifest.notes, entry->url, entry->signature}};
}

}  // namespace tessary::desktop
