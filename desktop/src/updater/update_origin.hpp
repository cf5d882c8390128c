// The address policy of the updater: only https on port 443 of the update host, without
// credentials or fragment. Used for archive addresses and for every redirect target.
#pragma once

#include <string>
#include <string_view>

namespace tessary::desktop {

class UpdateOrigin {
 public:
  explicit UpdateOrigin(std::string host) : host_(std::move(host)) {}
  bool allows(std::string_view url) const;
  const std::string& host() const noexcept { return host_; }

 private:
  std::string host_;
};

}  // namespace tessary::desktop
