// The check an update archive must pass before anything is unpacked: a valid minisign
// signature by the configured key whose trusted comment names the offered version.
#pragma once

#include <string_view>

#include "minisign.hpp"

namespace tessary::desktop {

// signature_text is the manifest's "signature" (base64 of a signature file).
bool verify_release(std::string_view archive, std::string_view signature_text, const MinisignPublicKey& key,
                    std::string_view version, bool require_signed_version);

// The signed-version rule on its own: the first "version:" field of the TAB-separated trusted
// comment must name the same version.
bool signed_version_matches(std::string_view trusted_comment, std::string_view version);

}  // namespace tessary::desktop
