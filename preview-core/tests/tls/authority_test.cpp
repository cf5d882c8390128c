#include "tls/authority.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "folder_fixture.hpp"
#include "tls/certificates.hpp"

namespace tessary::core {
namespace {

namespace asio = boost::asio;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::shared_ptr<const Authority> loaded(const std::string& folder) {
  auto authority = load_authority(folder);
  EXPECT_TRUE(authority) << authority.error();
  return authority ? *authority : nullptr;
}

// "IP:a.b.c.d/m.m.m.m" or "DNS:name" for one subtree, as `openssl x509 -text` writes them.
std::string subtree_text(const GENERAL_SUBTREE* subtree) {
  const GENERAL_NAME* name = subtree->base;
  if (name->type == GEN_DNS) {
    const auto* text = ASN1_STRING_get0_data(name->d.dNSName);
    return "DNS:" + std::string(reinterpret_cast<const char*>(text), ASN1_STRING_length(name->d.dNSName));
  }
  if (name->type != GEN_IPADD) return "other";
  const auto* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
  const int length = ASN1_STRING_length(name->d.iPAddress);
  if (length == 8) {
    const asio::ip::address_v4 address({bytes[0], bytes[1], bytes[2], bytes[3]});
    const asio::ip::address_v4 mask({bytes[4], bytes[5], bytes[6], bytes[7]});
    return "IP:" + address.to_string() + "/" + mask.to_string();
  }
  if (length != 32) return "bad length";
  asio::ip::address_v6::bytes_type address{}, mask{};
  std::copy(bytes, bytes + 16, address.begin());
  std::copy(bytes + 16, bytes + 32, mask.begin());
  return "IP:" + asio::ip::address_v6(address).to_string() + "/" + asio::ip::address_v6(mask).to_string();
}

// The chain leaf <- authority as OpenSSL judges it, with the authority as the only anchor.
int verify(X509* leaf, X509* authority) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, authority);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  const int ok = X509_verify_cert(ctx);
  const int error = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return error;
}

// The leaf with its names replaced by `names` and signed again with the authority's own key:
// what a stolen copy of the key could make.
X509Ptr forged(const Leaf& leaf, const Authority& authority, const std::string& names) {
  X509Ptr copy(X509_dup(leaf.certificate.get()));
  X509_EXTENSION* old =
      X509_delete_ext(copy.get(), X509_get_ext_by_NID(copy.get(), NID_subject_alt_name, -1));
  X509_EXTENSION_free(old);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, authority.certificate.get(), copy.get(), nullptr, nullptr, 0);
  const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names.c_str()));
  EXPECT_TRUE(extension);
  X509_add_ext(copy.get(), extension.get(), -1);
  X509_sign(copy.get(), authority.key.get(), EVP_sha256());
  return copy;
}

class AuthorityTest : public ::testing::Test {
 protected:
  test::TempFolder home;
  std::string folder = (home.path() / "data" / "tessary").string();
  std::filesystem::path key_path = home.path() / "data" / "tessary" / "ca.key";
  std::filesystem::path certificate_path = home.path() / "data" / "tessary" / "ca.crt";
};

TEST_F(AuthorityTest, MadeOnceWithClosedModesAndTheSameAfterARestart) {
  const auto first = loaded(folder);
  ASSERT_TRUE(first);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(key_path), 0600u);
  EXPECT_EQ(read_text(certificate_path), first->pem);
  EXPECT_TRUE(read_text(key_path).starts_with("-----BEGIN PRIVATE KEY-----"));
  EXPECT_EQ(first->pem.find("PRIVATE"), std::string::npos);

  // A later start, as from another process: the files, not this one's memory.
  const auto again = loaded(folder);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fingerprint, first->fingerprint);
  EXPECT_EQ(EVP_PKEY_eq(again->key.get(), first->key.get()), 1);

  // The fingerprint as openssl itself writes it.
  const std::string command =
      "openssl x509 -noout -fingerprint -sha256 -in '" + certificate_path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::array<char, 256> line{};
  ASSERT_TRUE(std::fgets(line.data(), line.size(), pipe));
  ::pclose(pipe);
  EXPECT_EQ(std::string(line.data()), "sha256 Fingerprint=" + first->fingerprint + "\n");
  EXPECT_TRUE(std::regex_match(first->fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")));
}

TEST_F(AuthorityTest, ExtensionsLetItSignOnlyLocalNames) {
  const auto authority = loaded(folder);
  ASSERT_TRUE(authority);
  X509* certificate = authority->certificate.get();

  EXPECT_EQ(EVP_PKEY_get_base_id(authority->key.get()), EVP_PKEY_EC);
  std::array<char, 32> curve{};
  size_t curve_length = 0;
  EVP_PKEY_get_group_name(authority->key.get(), curve.data(), curve.size(), &curve_length);
  EXPECT_STREQ(curve.data(), "prime256v1");
  EXPECT_EQ(X509_check_issued(certificate, certificate), X509_V_OK);

  int critical = -1;
  auto* basic = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(certificate, NID_basic_constraints, &critical, nullptr));
  ASSERT_TRUE(basic);
  EXPECT_EQ(critical, 1);
  EXPECT_TRUE(basic->ca);
  ASSERT_TRUE(basic->pathlen);
  EXPECT_EQ(ASN1_INTEGER_get(basic->pathlen), 0);
  BASIC_CONSTRAINTS_free(basic);

  auto* usage =
      static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate, NID_key_usage, &critical, nullptr));
  ASSERT_TRUE(usage);
  EXPECT_EQ(critical, 1);
  EXPECT_EQ(X509_get_key_usage(certificate), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  ASN1_BIT_STRING_free(usage);

  auto* constraints =
      static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(certificate, NID_name_constraints, &critical, nullptr));
  ASSERT_TRUE(constraints);
  EXPECT_EQ(critical, 1);
  EXPECT_EQ(constraints->excludedSubtrees, nullptr);
  std::vector<std::string> permitted;
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees); ++i)
    permitted.push_back(subtree_text(sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i)));
  NAME_CONSTRAINTS_free(constraints);
  const std::vector<std::string> expected{
      "DNS:localhost",
      "IP:10.0.0.0/255.0.0.0",
      "IP:172.16.0.0/255.240.0.0",
      "IP:192.168.0.0/255.255.0.0",
      "IP:169.254.0.0/255.255.0.0",
      "IP:100.64.0.0/255.192.0.0",
      "IP:127.0.0.0/255.0.0.0",
      "IP:fc00::/fe00::",
      "IP:fe80::/ffc0::",
      "IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
  };
  EXPECT_EQ(permitted, expected);

  // Whose it is, as a phone's list of certificates shows it.
  std::array<char, 256> name{};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name.data(), name.size());
  std::array<char, 256> host{};
  ::gethostname(host.data(), host.size() - 1);
  const std::string common_name = name.data();
  EXPECT_NE(common_name.find("Tessary"), std::string::npos) << common_name;
  EXPECT_NE(common_name.find("@" + std::string(host.data()).substr(0, 20)), std::string::npos) << common_name;
}

TEST_F(AuthorityTest, LeafForThePreviewsAddressesAndNothingElse) {
  const auto authority = loaded(folder);
  ASSERT_TRUE(authority);
  const std::vector<asio::ip::address> addresses{asio::ip::make_address("192.168.1.20"),
                                                 asio::ip::make_address("8.8.8.8"),
                                                 asio::ip::make_address("127.0.0.1")};
  const auto leaf = make_leaf(authority->certificate.get(), authority->key.get(), addresses);
  ASSERT_TRUE(leaf);
  X509* certificate = leaf->certificate.get();
  EXPECT_EQ(verify(certificate, authority->certificate.get()), X509_V_OK);
  EXPECT_EQ(EVP_PKEY_eq(leaf->key.get(), authority->key.get()), 0);
  EXPECT_EQ(X509_check_ip_asc(certificate, "192.168.1.20", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(certificate, "8.8.8.8", 0), 0);  // left out: it would void the whole leaf
  EXPECT_TRUE(X509_get_extended_key_usage(certificate) & XKU_SSL_SERVER);
  EXPECT_EQ(X509_get_extended_key_usage(certificate) & ~static_cast<uint32_t>(XKU_SSL_SERVER), 0u);
  EXPECT_EQ(X509_check_ca(certificate), 0);
  int days = 0, seconds = 0;
  ASSERT_EQ(
      ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate)), 1);
  EXPECT_LE(days * 86400L + seconds, 397L * 86400);
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(certificate)), 0);
  // Another start, another key.
  const auto second = make_leaf(authority->certificate.get(), authority->key.get(), addresses);
  ASSERT_TRUE(second);
  EXPECT_EQ(EVP_PKEY_eq(leaf->key.get(), second->key.get()), 0);

  // What the authority's own key could sign for any other name is void.
  for (const std::string names :
       {"IP:8.8.8.8", "DNS:example.com", "IP:2001:db8::1", "IP:10.0.0.1,DNS:example.com"}) {
    const auto fake = forged(*leaf, *authority, names);
    EXPECT_EQ(verify(fake.get(), authority->certificate.get()), X509_V_ERR_PERMITTED_VIOLATION) << names;
  }
  EXPECT_EQ(verify(forged(*leaf, *authority, "DNS:localhost,IP:fe80::1").get(), authority->certificate.get()),
            X509_V_OK);
  EXPECT_FALSE(make_leaf(authority->certificate.get(), authority->key.get(),
                         std::vector{asio::ip::make_address("8.8.8.8")}));
}

TEST_F(AuthorityTest, KeyOthersCanReadIsRefusedAndNeverReplaced) {
  const auto first = loaded(folder);
  ASSERT_TRUE(first);
  for (const mode_t mode : {0640, 0604, 0644, 0660}) {
    ::chmod(key_path.c_str(), mode);
    const auto refused = load_authority(folder);
    ASSERT_FALSE(refused) << std::oct << mode;
    EXPECT_NE(refused.error().find("can be read by other users"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find(key_path.string()), std::string::npos) << refused.error();
    EXPECT_EQ(mode_of(key_path), mode);  // left as it is: the user decides
  }
  ::chmod(key_path.c_str(), 0600);
  const auto restored = loaded(folder);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->fingerprint, first->fingerprint);
}

TEST_F(AuthorityTest, HalfKeptAuthorities) {
  const auto first = loaded(folder);
  ASSERT_TRUE(first);
  // The certificate phones may trust, without its key: the user must start over knowingly.
  std::filesystem::remove(key_path);
  const auto no_key = load_authority(folder);
  ASSERT_FALSE(no_key);
  EXPECT_NE(no_key.error().find("delete " + folder), std::string::npos) << no_key.error();
  EXPECT_TRUE(std::filesystem::exists(certificate_path));

  // A key of another authority.
  {
    const auto other = load_authority((home.path() / "other").string());
    ASSERT_TRUE(other);
    std::filesystem::copy_file(home.path() / "other" / "ca.key", key_path);
  }
  const auto mismatched = load_authority(folder);
  ASSERT_FALSE(mismatched);
  EXPECT_NE(mismatched.error().find("is not the key of"), std::string::npos) << mismatched.error();

  // A key with no certificate is an unfinished first start, which nobody trusts yet: made anew.
  std::filesystem::remove(certificate_path);
  const auto remade = loaded(folder);
  ASSERT_TRUE(remade);
  EXPECT_NE(remade->fingerprint, first->fingerprint);
  EXPECT_EQ(mode_of(key_path), 0600u);

  // A link in the key's place is never followed.
  std::filesystem::remove(key_path);
  std::filesystem::create_symlink(home.path() / "other" / "ca.key", key_path);
  EXPECT_FALSE(load_authority(folder));
}

TEST(AuthorityFolder, FromTheUsersDataHome) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const std::string saved_data = data ? data : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "/data/here", 1);
  EXPECT_EQ(default_authority_folder(), "/data/here/tessary");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored, as XDG says
  EXPECT_EQ(default_authority_folder(), "/home/someone/.local/share/tessary");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(default_authority_folder(), "/home/someone/.local/share/tessary");
  if (data) ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace tessary::core
