#include "update_client.hpp"

#include <boost/url/parse.hpp>

#include "bundle_location.hpp"

namespace tessary::desktop {
namespace {

constexpr std::string_view arch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
#error "unknown architecture for the release manifest's platform keys"
#endif

}  // namespace

std::vector<std::string> platform_keys() {
  std::string base = "linux-" + std::string(arch);
  return {base + "-app", base};
}

std::optional<UpdateClient> build_updater(const UpdaterSettings& settings, std::string_view current_version) {
  std::string endpoint = "https://" + settings.host + "/updates/latest.json";
  // The parsed url only views the characters of endpoint, so it must not be used once endpoint is
  // moved below.
  auto url = boost::urls::parse_absolute_uri(endpoint);
  // The host must come back from the parser unchanged. A setting such as "h:8443" or "h/x" yields
  // the host "h" and is refused.
  if (!url || url->scheme_id() != boost::urls::scheme::https || url->encoded_host().empty() ||
      url->encoded_host() != settings.host) {
    return std::nullopt;
  }
  auto version = SemanticVersion::parse(current_version);
  auto key = MinisignPublicKey::decode(settings.public_key);
  auto executable = settings.executable.empty() ? running_executable() : settings.executable;
  auto bundle = executable ? bundle_of(executable->lexically_normal()) : std::nullopt;
  if (!version || !key || !bundle) return std::nullopt;

  // The redirect check captures its own copy of the origin, so it stays valid after this function
  // returns.
  UpdateOrigin origin(settings.host);
  HttpSettings http{updater_user_agent(),
                    settings.ca_file,
                    settings.connect_to,
                    [origin](std::string_view target) { return origin.allows(target); },
                    {}};
  return UpdateClient{
      std::move(endpoint),
      std::move(*version),
      settings.check_limit,
      platform_keys(),
      origin,
      InstallSettings{std::move(http), *key, settings.require_signed_version, settings.download_limit,
                      std::move(*bundle), executable->lexically_normal()},
  };
}

bool updates_itself(const UpdaterSettings& settings) {
  if (settings.host.empty() || settings.public_key.empty()) return false;
  auto executable = settings.executable.empty() ? running_executable() : settings.executable;
  return executable && bundle_of(executable->lexically_normal());
}

}  // namespace tessary::desktop
