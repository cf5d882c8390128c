/*
 * Exercises the path check alone, with no preview manager: accepted and refused forms, the length
 * limit, and which error is given.
 */
#include "preview_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tessary::commands {
namespace {

TEST(PreviewPath, LengthAndAbsoluteChecks) {
  // One slash plus 16383 letters is exactly 16384 bytes, the longest accepted path; one more
  // letter must fail.
  const std::string longest = "/" + std::string(16383, 'a');
  const std::pair<std::string, bool> cases[] = {
      {"/", true},       {"/srv/site", true},  {longest, true},   {longest + "a", false},
      {"", false},       {"docs/site", false}, {"~/site", false}, {" /srv/site", false},
      {"./site", false}, {"C:\\site", false},
  };
  for (const auto& [path, ok] : cases)
    EXPECT_EQ(check_preview_path(path).has_value(), ok)
        << path.substr(0, 40) << " (" << path.size() << " bytes)";
  EXPECT_EQ(check_preview_path("docs").error(), errors::not_a_full_path);
  using namespace std::literals;
  // The sv suffix keeps the bytes after the NUL; a plain literal would end at "/tmp" and pass.
  EXPECT_EQ(check_preview_path("/tmp\0/elsewhere"sv).error(), from_core(core::Error::InvalidFolder));
}

}  // namespace
}  // namespace tessary::commands
