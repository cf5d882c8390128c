#include "own_environment.hpp"

#include <EGL/egl.h>

#include <array>
#include <bitset>
#include <string_view>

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

constexpr const char* egl_driver_files = "__EGL_VENDOR_LIBRARY_FILENAMES";

// The program draws nothing with GL: GTK's GL is off, and while WebKit's DMA-BUF renderer is off
// the page comes as a shared-memory image. Yet WebKit initialises EGL here to look up a render
// device for the web process, which loads the GPU driver (on a machine without a GPU, Mesa's
// software driver and LLVM: 22 MiB). The EGL dispatch library reads its list of drivers once,
// at its first call; made while that list names no driver, the program keeps an EGL without
// any. The variable is gone again before anything is launched, so the web process, which does
// paint through EGL, gets its drivers.
void open_egl_without_drivers() {
  if (g_getenv(egl_driver_files) != nullptr || g_getenv("__EGL_VENDOR_LIBRARY_DIRS") != nullptr) return;
  const char* dmabuf_off = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (dmabuf_off == nullptr || std::string_view(dmabuf_off) == "0") return;  // that renderer needs EGL
  g_setenv(egl_driver_files, "/nonexistent", TRUE);
  eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  g_unsetenv(egl_driver_files);
}

}  // namespace

void adopt_own_environment() {
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (g_getenv(settings[i].name) != nullptr) continue;  // the user's choice stands
    g_setenv(settings[i].name, settings[i].value, TRUE);
    adopted.set(i);
  }
  open_egl_without_drivers();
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
