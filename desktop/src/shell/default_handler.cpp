/*
 * Checks a URL's scheme, finds the desktop's default application for it and starts that
 * application with the user's environment. A missing scheme, a missing handler and a failed launch
 * all come back as plain false.
 */
#include "default_handler.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include "own_environment.hpp"

namespace tessary::desktop {
namespace {

// Frees the parsed scheme on each return path; g_free accepts the null that a URL without a scheme
// leaves here.
struct Scheme {
  char* text;
  ~Scheme() { g_free(text); }
};

bool launch(GAppInfo* handler, const std::string& url) {
  GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
  GError* error = nullptr;
  bool started = false;
  // The browser gets the user's environment, not the settings made for our own WebKit.
  GAppLaunchContext* context = g_app_launch_context_new();
  hand_back_user_environment(context);
  if (G_IS_DESKTOP_APP_INFO(handler)) {
    // Handlers are noisy; their output is discarded rather than mixed into ours.
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    // If /dev/null could not be opened, null_fd is -1, which GLib takes as no redirection, so the
    // launch still goes ahead.
    started = g_desktop_app_info_launch_uris_as_manager_with_fds(
        G_DESKTOP_APP_INFO(handler), &uris, context, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
        null_fd, null_fd, null_fd, &error);
    if (null_fd >= 0) close(null_fd);
  } else {
    started = g_app_info_launch_uris(handler, &uris, context, &error);
  }
  g_object_unref(context);
  g_clear_error(&error);
  return started;
}

}  // namespace

bool open_with_default_handler(const std::string& url) {
  const Scheme scheme{g_uri_parse_scheme(url.c_str())};
  if (scheme.text == nullptr ||
      (g_strcmp0(scheme.text, "http") != 0 && g_strcmp0(scheme.text, "https") != 0)) {
    return false;
  }
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.text);
  if (handler == nullptr) return false;
  const bool started = launch(handler, url);
  g_object_unref(handler);
  return started;
}

}  // namespace tessary::desktop
