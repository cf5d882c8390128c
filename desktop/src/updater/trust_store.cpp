#include "trust_store.hpp"

#include <array>
#include <string_view>
#include <system_error>

namespace tessary::desktop {

std::string system_trust_store(const std::filesystem::path& root) {
  // Debian's place first: it is libcurl's default where the library was built.
  static constexpr std::array<std::string_view, 5> places = {
      "etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
      "etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
      "etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL without the old link
      "etc/ssl/ca-bundle.pem",                             // openSUSE
      "etc/ssl/cert.pem",                                  // Alpine, Void
  };
  for (const auto place : places) {
    const auto path = root / place;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path.string();
  }
  return {};
}

}  // namespace tessary::desktop
