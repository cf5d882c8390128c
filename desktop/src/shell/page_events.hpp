// News from the native side for the page, which can only call commands: a window event
// "tessary-desktop" whose detail is a JSON object the page checks before it acts on it.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tessary::desktop {

inline constexpr const char* page_event_name = "tessary-desktop";

class PageEvents {
 public:
  PageEvents() = default;
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  // Main thread, once: the view that receives the events; this object must outlive it.
  void attach(WebKitWebView* view);

  // Main thread. Held back while the page loads, which would not hear it yet; delivered in
  // order once it has loaded. A detail that is not valid UTF-8 is dropped.
  void send(std::string detail_json);

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void deliver(const std::string& detail_json) const;

  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  std::vector<std::string> waiting_;
};

}  // namespace tessary::desktop
