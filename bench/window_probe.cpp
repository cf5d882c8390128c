// Starts the desktop program and times what its user sees first: the window mapped, then the
// page painted, taken as the moment one pixel of the window reaches an expected colour. The
// program keeps running after the probe exits; its pid is printed first, and its own output
// goes to the probe's standard error.
// Usage: window_probe X Y RRGGBB TIMEOUT_S PROGRAM [ARGS...]
// Prints "pid N", "window S", "id WINDOW-ID", "painted S" (S: seconds since the start), one
// per line.
// Runs on an X server without a window manager, where the top-level window is mapped itself.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reading a window that is not viewable yet fails; that only means "not yet".
int ignore_errors(Display*, XErrorEvent*) { return 0; }

bool titled(Display* display, Window window, const char* title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
  const bool same = std::strcmp(name, title) == 0;
  XFree(name);
  return same;
}

std::optional<unsigned long> pixel(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return value;
}

bool child_ended(pid_t child) { return waitpid(child, nullptr, WNOHANG) == child; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: window_probe X Y RRGGBB TIMEOUT_S PROGRAM [ARGS...]\n");
    return 2;
  }
  const int x = std::atoi(argv[1]);
  const int y = std::atoi(argv[2]);
  const unsigned long colour = std::strtoul(argv[3], nullptr, 16);
  const double timeout = std::atof(argv[4]);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window_probe: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const double start = now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);  // the probe's output stays its own
    execv(argv[5], argv + 5);
    std::perror("window_probe: exec");
    _exit(127);
  }
  std::printf("pid %d\n", child);
  std::fflush(stdout);

  Window window = 0;
  while (window == 0) {
    if (now() - start > timeout || child_ended(child)) {
      std::fprintf(stderr, "window_probe: no window\n");
      return 1;
    }
    pollfd wait{ConnectionNumber(display), POLLIN, 0};
    if (XPending(display) == 0) poll(&wait, 1, 10);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && titled(display, event.xmap.window, "Tessary")) {
        window = event.xmap.window;
        std::printf("window %.3f\nid 0x%lx\n", now() - start, window);
        std::fflush(stdout);
        break;
      }
    }
  }

  while (pixel(display, window, x, y) != colour) {
    if (now() - start > timeout || child_ended(child)) {
      std::fprintf(stderr, "window_probe: the page was not painted\n");
      return 1;
    }
    usleep(2000);
  }
  std::printf("painted %.3f\n", now() - start);
  return 0;
}
