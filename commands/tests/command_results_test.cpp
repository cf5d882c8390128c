/*
 * Compares the writers' output with literal JSON text, so key order and spacing count as well as
 * values. sample() and sample_json describe the same preview and must be changed together.
 */
#include "command_results.hpp"

#include <gtest/gtest.h>

namespace tessary::commands {
namespace {

// The initializers go by position, so they depend on the field order of core::Preview. The two
// addresses at the end have no key of their own in sample_json.
core::Preview sample() {
  return {"preview-3",
          "站点",
          "/srv/站点",
          50123,
          {"http://192.168.1.20:50123/", "http://127.0.0.1:50123/"},
          core::Scope::lan,
          "2026-12-18T11:20:41.5+00:00",
          false,
          {boost::asio::ip::make_address_v4("192.168.1.20"), core::Ipv4::loopback()}};
}

constexpr const char* sample_json =
    R"({"id":"preview-3","name":"站点","path":"/srv/站点","port":50123,)"
    R"("urls":["http://192.168.1.20:50123/","http://127.0.0.1:50123/"],"scope":"lan",)"
    R"("startedAt":"2026-12-18T11:20:41.5+00:00","live":false,"https":false,"caFingerprint":null})";

TEST(CommandResults, DesktopViewStartedPreviewAndAcknowledged) {
  EXPECT_EQ(desktop_view_json({}, "0.1.2"),
            R"({"previews":[],"version":"0.1.2","folderPickerAvailable":true})");
  // Two previews rather than one, so that the comma between list elements is covered.
  EXPECT_EQ(desktop_view_json({sample(), sample()}, "0.1.2"),
            std::string(R"({"previews":[)") + sample_json + "," + sample_json +
                R"(],"version":"0.1.2","folderPickerAvailable":true})");
  // Only the desktop hands recent folders; browser mode's view has no such key.
  const std::vector<std::string> recent{"/srv/站点", "/home/u/b"};
  EXPECT_EQ(
      desktop_view_json({}, "0.1.2", true, &recent),
      R"({"previews":[],"version":"0.1.2","folderPickerAvailable":true,"recentFolders":["/srv/站点","/home/u/b"]})");
  EXPECT_EQ(started_preview_json(sample()), std::string(R"({"preview":)") + sample_json + "}");
  EXPECT_EQ(acknowledged_json(), R"({"ok":true})");
}

TEST(CommandResults, PickedFolderIsAPathOrNullAndRefusesBrokenUtf8) {
  EXPECT_EQ(picked_folder_json(std::nullopt), R"({"path":null})");
  // Quotes come out escaped, while the Chinese characters stay as raw UTF-8.
  EXPECT_EQ(picked_folder_json("/home/用户/site \"a\""), R"({"path":"/home/用户/site \"a\""})");
  EXPECT_EQ(picked_folder_json("/srv/\xff\xfe"), std::nullopt);
  // 0xe7 opens a three-byte sequence, but only one continuation byte follows before the closing
  // quote of the JSON string.
  EXPECT_EQ(picked_folder_json("/srv/\xe7\xab"), std::nullopt);  // cut-off sequence
}

}  // namespace
}  // namespace tessary::commands
