#include "own_environment.hpp"

#include <array>
#include <bitset>

namespace tessary::desktop {
namespace {

struct Setting {
  const char* name;
  const char* value;
};

// Measured with bench/desktop.sh (bench/RESULTS.md). The page is drawn in software, so none of
// them changes what it shows.
constexpr std::array settings{
    // GTK's GL is for GL widgets and GL-composited pages; without it the display is opened
    // without probing GLX.
    Setting{"GDK_GL", "disable"},
    // The page is never composited, so WebKit's DMA-BUF renderer has nothing to do; disabled,
    // the program sets up no buffer formats for it.
    Setting{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    // The page's script is small and mostly waits; the interpreter alone runs it with less
    // memory than the JIT compilers need.
    Setting{"JSC_useJIT", "0"},
    // Each poll of the page ends in a garbage collection, and by default every collection
    // wakes a marker thread per core; the page's heap is small enough for one.
    Setting{"JSC_numberOfGCMarkers", "1"},
};

// Which of them this process set itself; only written before other threads start.
std::bitset<settings.size()> adopted;

}  // namespace

void adopt_own_environment() {
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (g_getenv(settings[i].name) != nullptr) continue;  // the user's choice stands
    g_setenv(settings[i].name, settings[i].value, TRUE);
    adopted.set(i);
  }
}

void hand_back_user_environment(GAppLaunchContext* context) {
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (adopted.test(i)) g_app_launch_context_unsetenv(context, settings[i].name);
  }
}

char** user_environment() {
  char** environment = g_get_environ();
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (adopted.test(i)) environment = g_environ_unsetenv(environment, settings[i].name);
  }
  return environment;
}

}  // namespace tessary::desktop
