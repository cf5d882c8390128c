/*
 * Moves the work to the heap, runs it once on the default GLib context and frees it through the
 * destroy notify, whether or not it ran.
 */
#include "main_thread.hpp"

#include <glib.h>

namespace tessary::desktop {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_once,
                             new std::function<void()>(std::move(work)), destroy);
}

}  // namespace tessary::desktop
