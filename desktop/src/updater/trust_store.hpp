// Where this desktop keeps its CA certificates. A release carries Debian's libcurl, which looks
// only where Debian keeps them; other distributions keep the same bundle elsewhere.
#pragma once

#include <filesystem>
#include <string>

namespace tessary::desktop {

// The first CA bundle among the distributions' well-known places beneath `root` (a regular
// file, through links); empty when there is none, which leaves libcurl's own default.
std::string system_trust_store(const std::filesystem::path& root = "/");

}  // namespace tessary::desktop
