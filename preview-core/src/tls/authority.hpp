// The user's certificate authority for https previews: made once, kept in a folder of the
// user's own, loaded on every later start.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "tessary/core/authority_folder.hpp"
#include "tls/openssl_handles.hpp"

namespace tessary::core {

struct Authority {
  std::string folder;
  X509Ptr certificate;
  EvpKeyPtr key;
  std::string pem;          // the public certificate, as a phone downloads it
  std::string fingerprint;  // SHA-256, uppercase hex pairs joined by ':'
};

// The authority in `folder`, made there first when the folder holds none. Blocks: call it on
// the blocking pool. The error is a sentence for the user: the key is never used when others
// can read it, and a half-kept authority is never replaced behind the user's back.
std::expected<std::shared_ptr<const Authority>, std::string> load_authority(const std::string& folder);

}  // namespace tessary::core
