/*
 * Builds and signs X.509 certificates with OpenSSL, and renders them as PEM text or as a
 * fingerprint. make_authority and make_leaf both start from new_certificate, add names and
 * extensions, and sign last, because the signature covers everything set before it. One table of
 * address ranges feeds both the authority's name constraints and the filter on a leaf's addresses,
 * so the two agree when made from the same table. Library failures come back as null handles,
 * empty optionals or empty strings.
 */
#include "tls/certificates.hpp"

#include <openssl/pem.h>

#include <array>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

namespace tessary::core {

namespace asio = boost::asio;

namespace {

// An authority keeps the constraints it was signed with. A range added here therefore reaches
// leaves at once but not authorities already stored, and clients would reject a leaf with an
// address its authority does not permit.
constexpr std::array ranges{
    PermittedRange{"10.0.0.0", 8},     PermittedRange{"172.16.0.0", 12}, PermittedRange{"192.168.0.0", 16},
    PermittedRange{"169.254.0.0", 16}, PermittedRange{"100.64.0.0", 10}, PermittedRange{"127.0.0.0", 8},
    PermittedRange{"fc00::", 7},       PermittedRange{"fe80::", 10},     PermittedRange{"::1", 128},
};

// Phones and laptops disagree on the time by minutes at times: a leaf made now is valid a
// little earlier already.
constexpr long backdate_seconds = 60 * 60;
constexpr int authority_days = 10 * 365;
// Within the 398 days that browsers accept for a server certificate, backdating included.
constexpr int leaf_days = 396;
// The longest common name X.509 allows.
constexpr std::size_t common_name_chars = 64;

// "A.B.C.D/M.M.M.M" or "X::/Y::", the form OpenSSL's configuration takes for name constraints.
std::string constraint_text(const PermittedRange& range) {
  const auto address = asio::ip::make_address(range.network);
  if (address.is_v4()) {
    const asio::ip::network_v4 net(address.to_v4(), static_cast<unsigned short>(range.prefix));
    return net.address().to_string() + "/" + net.netmask().to_string();
  }
  // Sets the leading `prefix` bits, highest bit of each byte first: prefix 10 fills the first byte
  // and two bits of the second, which prints as "ffc0::".
  asio::ip::address_v6::bytes_type mask{};
  for (unsigned bit = 0; bit < range.prefix; ++bit)
    mask[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
  return address.to_string() + "/" + asio::ip::address_v6(mask).to_string();
}

// "hash" is computed from the key in `certificate`, and "keyid" is copied from `issuer`, so the
// public key and the issuer's own identifier must be set beforehand. X509_add_ext stores a copy,
// which is why the handle still frees its extension.
bool add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
  const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A random positive 127-bit serial, as RFC 5280 and the browsers ask.
bool set_serial(X509* certificate) {
  const BignumPtr serial(BN_new());
  return serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// Version 3, a serial, the validity and the key: what both kinds share.
X509Ptr new_certificate(EVP_PKEY* key, int days) {
  // The caller still has to add the names, the extensions and the signature. X509_set_pubkey takes
  // a reference of its own, so `key` stays the caller's.
  X509Ptr certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
      !set_serial(certificate.get()))
    return nullptr;
  // Both ends are shifted back by the same hour, so the span is exactly `days`: a leaf runs from
  // an hour ago to 396 days after that.
  if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -backdate_seconds) ||
      !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), days, -backdate_seconds, nullptr))
    return nullptr;
  if (X509_set_pubkey(certificate.get(), key) != 1) return nullptr;
  return certificate;
}

// The length is passed explicitly, so the view needs no terminator. MBSTRING_UTF8 makes OpenSSL
// reject malformed text, hence the utf8_lossy calls on the names in authority.cpp.
bool add_name_entry(X509_NAME* name, const char* field, std::string_view value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0) == 1;
}

// At most `chars` UTF-8 characters of `text`, never cutting one in two.
std::string_view first_chars(std::string_view text, std::size_t chars) {
  std::size_t at = 0;
  // Only bytes that start a character are counted, and the loop stops at the first one beyond the
  // limit. With a limit of 2, a one-byte, a two-byte and another one-byte character stop it at
  // offset 3, after the whole second character.
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen++ == chars) break;
  }
  return text.substr(0, at);
}

}  // namespace

std::span<const PermittedRange> permitted_ranges() noexcept { return ranges; }

bool permitted(const asio::ip::address& address) noexcept {
  for (const auto& range : ranges) {
    boost::system::error_code ec;
    // The overload with an error code is needed because an exception leaving this noexcept
    // function would end the program.
    const auto network = asio::ip::make_address(range.network, ec);
    // An IPv4 address in its mapped IPv6 form counts as IPv6 here, so it matches none of the IPv4
    // ranges.
    if (ec || network.is_v4() != address.is_v4()) continue;
    if (address.is_v4()) {
      const asio::ip::network_v4 net(network.to_v4(), static_cast<unsigned short>(range.prefix));
      if (asio::ip::network_v4(address.to_v4(), net.prefix_length()).network() == net.network()) return true;
    } else {
      const asio::ip::network_v6 net(network.to_v6(), static_cast<unsigned short>(range.prefix));
      if (asio::ip::network_v6(address.to_v6(), net.prefix_length()).network() == net.network()) return true;
    }
  }
  return false;
}

EvpKeyPtr new_key() { return EvpKeyPtr(EVP_EC_gen("P-256")); }

X509Ptr make_authority(EVP_PKEY* key, std::string_view user, std::string_view machine) {
  X509Ptr certificate = new_certificate(key, authority_days);
  if (!certificate) return nullptr;
  // What a phone's list of installed certificates shows: whose it is and where it came from.
  std::string common_name = "Tessary preview CA ";
  // The fixed text takes 19 of the 64 characters, which leaves 45 for user, '@' and machine; a
  // longer name loses its end.
  common_name += user;
  common_name += '@';
  common_name += machine;
  // This points into the certificate, so the entries added below change its subject directly.
  // Copying it as the issuer has to wait until they are in.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (!add_name_entry(name, "O", "Tessary") ||
      !add_name_entry(name, "CN", first_chars(common_name, common_name_chars)) ||
      X509_set_issuer_name(certificate.get(), name) != 1)
    return nullptr;
  std::string constraints = "critical,permitted;DNS:localhost";
  for (const auto& range : ranges) constraints += ",permitted;IP:" + constraint_text(range);
  if (!add_extension(certificate.get(), certificate.get(), NID_basic_constraints,
                     "critical,CA:TRUE,pathlen:0") ||
      !add_extension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash") ||
      !add_extension(certificate.get(), certificate.get(), NID_name_constraints, constraints))
    return nullptr;
  if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0) return nullptr;
  return certificate;
}

std::optional<Leaf> make_leaf(X509* authority, EVP_PKEY* authority_key,
                              std::span<const asio::ip::address> addresses) {
  std::string names;
  for (const auto& address : addresses) {
    if (!permitted(address)) continue;
    if (!names.empty()) names += ',';
    names += "IP:" + address.to_string();
  }
  if (names.empty()) return std::nullopt;
  EvpKeyPtr key = new_key();
  if (!key) return std::nullopt;
  X509Ptr certificate = new_certificate(key.get(), leaf_days);
  if (!certificate) return std::nullopt;
  // No common name: the addresses are in the subject alternative names, where clients look.
  if (!add_name_entry(X509_get_subject_name(certificate.get()), "O", "Tessary") ||
      X509_set_issuer_name(certificate.get(), X509_get_subject_name(authority)) != 1)
    return std::nullopt;
  // The issuer passed here is the authority, unlike in make_authority: "keyid:always" copies its
  // subject key identifier and fails if it has none.
  if (!add_extension(certificate.get(), authority, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(certificate.get(), authority, NID_key_usage, "critical,digitalSignature") ||
      !add_extension(certificate.get(), authority, NID_ext_key_usage, "serverAuth") ||
      !add_extension(certificate.get(), authority, NID_subject_alt_name, names) ||
      !add_extension(certificate.get(), authority, NID_subject_key_identifier, "hash") ||
      !add_extension(certificate.get(), authority, NID_authority_key_identifier, "keyid:always"))
    return std::nullopt;
  // Signed with the authority's key, not the leaf's own, which is what ties the leaf to the
  // certificate installed on a phone.
  if (X509_sign(certificate.get(), authority_key, EVP_sha256()) <= 0) return std::nullopt;
  return Leaf{std::move(certificate), std::move(key)};
}

std::string fingerprint(X509* certificate) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) return {};
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(length * 3);
  // A separator goes before every pair but the first, so the 32 digest bytes give 64 digits and 31
  // colons, 95 characters in all.
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) out += ':';
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

// Empty on failure, which create in authority.cpp checks before it writes any file.
std::string to_pem(X509* certificate) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace tessary::core
