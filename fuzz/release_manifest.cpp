// Property: the release manifest decoder never crashes on any body, and whatever it accepts
// is a usable manifest: a JSON object, and either per-platform entries or one entry for
// every platform, never both, never neither.
#include "release_manifest.hpp"

#include <boost/json/parse.hpp>
#include <cstdint>
#include <string_view>

#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto manifest = tessary::desktop::decode_release_manifest(body);
  if (!manifest) return 0;
  boost::system::error_code ec;
  const auto value = boost::json::parse(body, ec);
  FUZZ_CHECK(!ec && value.is_object());
  FUZZ_CHECK(manifest->platforms.has_value() != manifest->everywhere.has_value());
  return 0;
}
