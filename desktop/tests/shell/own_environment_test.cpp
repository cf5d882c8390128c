#include "own_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tessary::desktop {
namespace {

std::string value_in(char** environment, const char* name) {
  const char* value = g_environ_getenv(environment, name);
  return value == nullptr ? "(unset)" : value;
}

// The process keeps its settings and the user's choice; what replaces it after an update gets
// the user's environment, so that it makes the same settings again and treats no setting of
// ours as the user's.
TEST(OwnEnvironment, AReplacementGetsTheUsersEnvironment) {
  setenv("JSC_useJIT", "1", 1);  // the user's choice
  unsetenv("GDK_GL");
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  unsetenv("JSC_numberOfGCMarkers");
  adopt_own_environment();

  char** own = g_get_environ();
  EXPECT_EQ(value_in(own, "GDK_GL"), "disable");
  EXPECT_EQ(value_in(own, "WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_EQ(value_in(own, "JSC_useJIT"), "1");
  EXPECT_EQ(value_in(own, "JSC_numberOfGCMarkers"), "1");

  char** user = user_environment();
  EXPECT_EQ(value_in(user, "GDK_GL"), "(unset)");
  EXPECT_EQ(value_in(user, "WEBKIT_DISABLE_DMABUF_RENDERER"), "(unset)");
  EXPECT_EQ(value_in(user, "JSC_useJIT"), "1");
  EXPECT_EQ(value_in(user, "JSC_numberOfGCMarkers"), "(unset)");
  EXPECT_EQ(g_strv_length(user), g_strv_length(own) - 3);  // nothing else taken out
  g_strfreev(own);
  g_strfreev(user);
}

}  // namespace
}  // namespace tessary::desktop
