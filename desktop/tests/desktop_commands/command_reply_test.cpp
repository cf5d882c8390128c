#include "command_reply.hpp"

#include <gtest/gtest.h>

namespace tessary::desktop {
namespace {

TEST(CommandReply, ResolvesOnlyAnswersAndRejectsWithTheErrorJsonOrPlainText) {
  const Reply answer = Answer{R"({"ok":true})"};
  const Reply error = commands::errors::picker_busy;
  const Reply rejection = Rejection{"command not found"};
  EXPECT_TRUE(resolves(answer));
  EXPECT_FALSE(resolves(error));
  EXPECT_FALSE(resolves(rejection));
  EXPECT_EQ(reply_text(answer), R"({"ok":true})");
  EXPECT_EQ(reply_text(error), R"({"code":"PICKER_BUSY","message":"文件夹选择器已经打开。"})");
  EXPECT_EQ(reply_text(rejection), "command not found");
}

}  // namespace
}  // namespace tessary::desktop
