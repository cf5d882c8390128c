/*
 * Fills the settings from build-time macros and looks up the CA bundle on each call; fields not
 * set here keep the header's defaults.
 */
#include "updater_settings.hpp"

#include "trust_store.hpp"

namespace tessary::desktop {

UpdaterSettings compiled_updater_settings() {
  UpdaterSettings settings;
  settings.host = TESSARY_UPDATE_HOST;
  settings.public_key = TESSARY_UPDATE_PUBKEY;
  settings.ca_file = system_trust_store();
  return settings;
}

const std::string& updater_user_agent() {
  static const std::string agent = std::string("Tessary-Updater/") + TESSARY_VERSION;
  return agent;
}

}  // namespace tessary::desktop
