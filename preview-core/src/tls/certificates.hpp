// The two kinds of certificate an https preview uses: the user's own certificate authority,
// constrained to names no public site can have, and the short-lived leaf each preview start
// makes for its addresses.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tls/openssl_handles.hpp"

namespace tessary::core {

// A range the authority may sign for, as a network address and a prefix length.
struct PermittedRange {
  std::string_view network;
  unsigned prefix;
};

// The only addresses the authority's name constraints permit (besides the DNS name
// `localhost`): private, CGNAT, link-local and loopback, in both families.
std::span<const PermittedRange> permitted_ranges() noexcept;
bool permitted(const boost::asio::ip::address& address) noexcept;

// A fresh ECDSA P-256 key; null when the library fails.
EvpKeyPtr new_key();

// A self-signed authority certificate for `key`, naming the program, `user` and `machine`.
X509Ptr make_authority(EVP_PKEY* key, std::string_view user, std::string_view machine);

struct Leaf {
  X509Ptr certificate;
  EvpKeyPtr key;
};

// A server certificate with a key of its own for `addresses` (those outside the permitted
// ranges are left out, since they would void the whole certificate), signed by the authority.
// Empty when the library fails or no address remains.
std::optional<Leaf> make_leaf(X509* authority, EVP_PKEY* authority_key,
                              std::span<const boost::asio::ip::address> addresses);

// The certificate's SHA-256 over its DER form, as uppercase hex pairs joined by ':'.
std::string fingerprint(X509* certificate);
std::string to_pem(X509* certificate);

}  // namespace tessary::core
