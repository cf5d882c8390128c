/*
 * Checks release signatures made by the real minisign tool against verify_release and the decoders
 * beneath it. The fixture writes a small archive and creates a key pair; tests sign the file on
 * disk, then alter the data, the signature text or the expected version. Signatures and public
 * keys travel as base64 of the whole minisign file, which is why tampering means decoding, editing
 * and encoding again. Separate tables cover the version comparison and the strictness of base64
 * decoding.
 */
#include "release_signature.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessary::desktop {
namespace {
using test::base64;
using test::read_file;

class ReleaseSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_path = dir.path() / "release.tar.gz";
    test::write_file(archive_path, "archive bytes \x01\x02\x03");
    public_key = *MinisignPublicKey::decode(key.public_key_text());
  }
  // The archive is read again at each call. The final true demands a version in the trusted
  // comment; tests that want it optional call verify_release themselves.
  bool verify(const std::string& signature, std::string_view version = "1.2.3") {
    return verify_release(read_file(archive_path), signature, public_key, version, true);
  }

  test::TempDir dir;
  test::SigningKey key;
  std::filesystem::path archive_path;
  MinisignPublicKey public_key;
};

TEST_F(ReleaseSignature, AcceptsLegacyAndPrehashedSignatures) {
  // The third argument asks for the legacy form; the next call leaves it out and gets the
  // pre-hashed one. The version field may come before or after other tab-separated fields and may
  // carry a "v".
  EXPECT_TRUE(verify(key.sign(archive_path, "timestamp:1\tversion:1.2.3", true)));
  EXPECT_TRUE(verify(key.sign(archive_path, "version:v1.2.3\tfile:release.tar.gz")));
  auto prehashed = *MinisignSignature::decode(key.sign(archive_path, "version:1.2.3"));
  EXPECT_TRUE(prehashed.prehashed);
}

TEST_F(ReleaseSignature, RefusesAnotherKeyOrTamperedData) {
  test::SigningKey other;
  EXPECT_FALSE(verify(other.sign(archive_path, "version:1.2.3")));

  auto good = key.sign(archive_path, "version:1.2.3");
  EXPECT_FALSE(verify_release(read_file(archive_path) + "x", good, public_key, "1.2.3", true));

  // The trusted comment is bound by the global signature.
  auto text = *base64_decode(good);
  auto at = text.find("version:1.2.3");
  ASSERT_NE(at, std::string::npos);
  auto forged = text;
  // Both strings are 13 characters long, so nothing else in the file moves. The check then asks
  // for 9.9.9, so the version comparison would agree and the refusal has to come from the
  // signature.
  forged.replace(at, 13, "version:9.9.9");
  EXPECT_FALSE(verify(base64(forged), "9.9.9"));

  // A signature line whose algorithm was switched to the other form.
  auto lines_start = text.find('\n') + 1;
  // The second line of a minisign file holds the signature, starting with two algorithm letters.
  // In base64 the second character carries the last two bits of "E" and the first four of the next
  // letter: 01 0100 is 20, "U", for "D", and 01 0110 is 22, "W", for "d".
  auto switched = text;
  ASSERT_EQ(switched[lines_start + 1], 'U');  // "RU": "ED", pre-hashed
  switched[lines_start + 1] = 'W';            // "RW": "Ed", legacy
  EXPECT_FALSE(verify(base64(switched)));

  for (const char* junk : {"", "not base64!", "c2lnbmF0dXJl"}) EXPECT_FALSE(verify(junk)) << junk;
}

TEST_F(ReleaseSignature, RequiresTheSignedVersion) {
  EXPECT_FALSE(verify(key.sign(archive_path, "timestamp:1\tfile:release.tar.gz")));
  EXPECT_FALSE(verify(key.sign(archive_path, "version:1.2.4")));
  // The same kind of comment that fails above passes here, because the last argument no longer
  // requires a version.
  auto unversioned = key.sign(archive_path, "file:release.tar.gz");
  EXPECT_TRUE(verify_release(read_file(archive_path), unversioned, public_key, "1.2.3", false));
}

TEST(SignedVersion, ComparesTheFirstVersionField) {
  struct Case {
    const char* comment;
    const char* version;
    bool matches;
  };
  // Only the first version field counts, so a later 2.0.0 does not match. Build metadata takes
  // part in the comparison. Text that is no semantic version must be equal as it stands: "nightly"
  // matches itself, while "vnightly" does not lose its "v".
  const Case cases[] = {
      {"version:1.2.3", "1.2.3", true},
      {"timestamp:1\tversion:vv1.2.3", "1.2.3", true},
      {"version:1.2.3-rc.1+b.7", "v1.2.3-rc.1+b.7", true},
      {"version:1.2.3+b.7", "1.2.3+b.8", false},
      {"version:1.2.3-rc.1", "1.2.3", false},
      {"version:1.2.3\tversion:2.0.0", "2.0.0", false},
      {"xversion:1.2.3", "1.2.3", false},
      {"version: 1.2.3", "1.2.3", false},
      {"version:nightly", "nightly", true},
      {"version:vnightly", "nightly", false},
      {"", "1.2.3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signed_version_matches(c.comment, c.version), c.matches) << c.comment << " / " << c.version;
  }
}

TEST(Base64, RefusesBytesOutsideTheAlphabet) {
  // Padding may be left out, so both spellings give the same two bytes.
  EXPECT_EQ(base64_decode("QUI="), "AB");
  EXPECT_EQ(base64_decode("QUI"), "AB");
  // libsodium alone reads these as digits.
  for (std::string_view bad : {"Q\xd1Q", "QU\x80=", "Q UI", "QUI=\n", "Q-_I"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(MinisignPublicKey, ReadsTheConfiguredForm) {
  test::SigningKey key;
  auto text = key.public_key_text();
  EXPECT_TRUE(MinisignPublicKey::decode(text));
  EXPECT_FALSE(MinisignPublicKey::decode(text.substr(0, 40)));
  // The comment line is well formed, but "AAAA" decodes to three bytes, far fewer than the 42 of a
  // minisign public key.
  EXPECT_FALSE(MinisignPublicKey::decode(base64("untrusted comment: x\nAAAA\n")));
  EXPECT_FALSE(MinisignPublicKey::decode("not base64"));
}

}  // namespace
}  // namespace tessary::desktop
