/*
 * Passes JSON details to the page as window events. While a load is under way they wait in
 * waiting_; when it finishes they are delivered in order, and later ones go straight through until
 * the next load starts.
 */
#include "page_events.hpp"

#include <utility>

namespace tessary::desktop {
namespace {

// The detail travels as an argument, never as code: the page parses it as data.
constexpr const char* dispatch_body =
    "window.dispatchEvent(new CustomEvent(name, { detail: JSON.parse(detail) }));";

}  // namespace

void PageEvents::attach(WebKitWebView* view) {
  view_ = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void PageEvents::send(std::string detail_json) {
  // GVariant strings must be UTF-8. With an explicit length an embedded NUL also fails, so c_str()
  // in deliver sees the whole text.
  if (!g_utf8_validate(detail_json.data(), static_cast<gssize>(detail_json.size()), nullptr)) return;
  if (loaded_) {
    deliver(detail_json);
  } else {
    waiting_.push_back(std::move(detail_json));
  }
}

void PageEvents::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& self = *static_cast<PageEvents*>(data);
  if (event == WEBKIT_LOAD_STARTED) self.loaded_ = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  self.loaded_ = true;
  // The exchange empties the member first, so no detail is delivered again after a later load.
  for (const auto& detail : std::exchange(self.waiting_, {})) self.deliver(detail);
}

void PageEvents::deliver(const std::string& detail_json) const {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(page_event_name));
  g_variant_builder_add(&arguments, "{sv}", "detail", g_variant_new_string(detail_json.c_str()));
  // The call takes over the floating variant; with no callback, a script error goes unreported.
  webkit_web_view_call_async_javascript_function(view_, dispatch_body, -1, g_variant_builder_end(&arguments),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tessary::desktop
