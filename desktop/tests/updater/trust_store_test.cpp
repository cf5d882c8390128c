// Finding the desktop's CA bundle in a made-up root laid out like each distribution.
#include "trust_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "test_support.hpp"

namespace tessary::desktop {
namespace {

namespace fs = std::filesystem;

// One temporary root is built per case and searched through the root argument, so the machine's
// own certificates play no part. The "Debian beside others" case fixes the preference: with three
// candidates present, certs/ca-certificates.crt wins.
TEST(SystemTrustStore, FindsEachDistributionsBundleAndPrefersDebians) {
  struct Case {
    const char* layout;
    std::vector<const char*> files;  // regular files made beneath the root
    std::vector<const char*> links;  // pairs: link, target (relative to the link's folder)
    const char* found;               // beneath the root; "" for none
  };
  const Case cases[] = {
      {"no bundle anywhere", {}, {}, ""},
      {"Debian", {"etc/ssl/certs/ca-certificates.crt"}, {}, "etc/ssl/certs/ca-certificates.crt"},
      // Fedora's old place is a link into the extracted store.
      {"Fedora",
       {"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       {"etc/pki/tls/certs/ca-bundle.crt", "../../ca-trust/extracted/pem/tls-ca-bundle.pem"},
       "etc/pki/tls/certs/ca-bundle.crt"},
      {"Fedora without the link",
       {"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       {},
       "etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
      {"openSUSE", {"etc/ssl/ca-bundle.pem"}, {}, "etc/ssl/ca-bundle.pem"},
      {"Alpine", {"etc/ssl/cert.pem"}, {}, "etc/ssl/cert.pem"},
      {"Debian beside others",
       {"etc/ssl/cert.pem", "etc/ssl/ca-bundle.pem", "etc/ssl/certs/ca-certificates.crt"},
       {},
       "etc/ssl/certs/ca-certificates.crt"},
      {"a dangling link is passed over",
       {"etc/ssl/cert.pem"},
       {"etc/ssl/certs/ca-certificates.crt", "gone.crt"},
       "etc/ssl/cert.pem"},
  };
  for (const auto& c : cases) {
    test::TempDir root;
    for (const char* file : c.files) {
      fs::create_directories((root.path() / file).parent_path());
      test::write_file(root.path() / file, "-----BEGIN CERTIFICATE-----\n");
    }
    // The list is read two entries at a time, link then target, and an empty list runs no round.
    // create_symlink accepts a target that does not exist, which the dangling case relies on. A
    // relative target counts from the link's folder: from etc/pki/tls/certs, "../../" leads to
    // etc/pki.
    for (std::size_t i = 0; i + 1 < c.links.size(); i += 2) {
      const auto link = root.path() / c.links[i];
      fs::create_directories(link.parent_path());
      fs::create_symlink(c.links[i + 1], link);
    }
    // For Fedora the expected path is the link itself, not the file it resolves to. An empty
    // `found` expects an empty result.
    const std::string expected = *c.found ? (root.path() / c.found).string() : "";
    EXPECT_EQ(system_trust_store(root.path()), expected) << c.layout;
  }
}

// A test for mere existence would stop at the folder; the search has to go on to the next regular
// file.
TEST(SystemTrustStore, AFolderInTheBundlesPlaceIsNoBundle) {
  test::TempDir root;
  fs::create_directories(root.path() / "etc/ssl/certs/ca-certificates.crt");
  test::write_file(root.path() / "etc/ssl/ca-bundle.pem", "x");
  EXPECT_EQ(system_trust_store(root.path()), (root.path() / "etc/ssl/ca-bundle.pem").string());
}

}  // namespace
}  // namespace tessary::desktop
