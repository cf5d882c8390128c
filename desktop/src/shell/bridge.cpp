#include "bridge.hpp"

#include <atomic>
#include <memory>

#include "bridge_shim.hpp"
#include "main_thread.hpp"

namespace tessary::desktop {
namespace {

constexpr const char* malformed_message = "malformed bridge message";
constexpr const char* unreadable_result = "unreadable command result";

struct ViewBridge {
  std::string label;
  const CommandHandler* handler;
  WebKitWebView* view;  // owns the content manager, so it outlives every message

  std::optional<std::string> address() const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? std::optional<std::string>(uri) : std::nullopt;
  }
};

// Results are built in a context of our own, made at the first answer: a context made before
// the first web process starts would stall every page load.
JSCContext* reply_context() {
  static JSCContext* const context = jsc_context_new();
  return context;
}

// A call waiting for its answer. WebKit objects may only be touched on the main thread, so it
// is answered and freed there; one that never gets an answer (the loop ended) is left alone.
struct PendingCall {
  WebKitScriptMessageReply* reply;

  void answer(const BridgeAnswer& answer) const {
    JSCValue* value =
        answer.resolved ? jsc_value_new_from_json(reply_context(), answer.text.c_str()) : nullptr;
    if (value != nullptr) {
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(
          reply, answer.resolved ? unreadable_result : answer.text.c_str());
    }
  }
  ~PendingCall() { webkit_script_message_reply_unref(reply); }
};

BridgeReply reply_to(std::unique_ptr<PendingCall> call) {
  auto slot = std::make_shared<std::atomic<PendingCall*>>(call.release());
  return [slot](BridgeAnswer answer) {
    PendingCall* call = slot->exchange(nullptr);
    if (call == nullptr) return;
    post_to_main([call, answer = std::move(answer)] {
      call->answer(answer);
      delete call;
    });
  };
}

std::optional<std::string> string_member(JSCValue* object, const char* name) {
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(member)) {
    char* chars = jsc_value_to_string(member);
    text = chars;
    g_free(chars);
  }
  g_object_unref(member);
  return text;
}

// The JSON text of args; a missing member becomes null and is judged by the command layer.
std::string json_member(JSCValue* object, const char* name) {
  JSCValue* member = jsc_value_object_get_property(object, name);
  char* chars = jsc_value_to_json(member, 0);
  std::string text = chars != nullptr ? chars : "null";
  g_free(chars);
  g_object_unref(member);
  return text;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto& bridge = *static_cast<const ViewBridge*>(data);
  std::optional<std::string> name;
  if (jsc_value_is_object(value)) name = string_member(value, "name");
  if (!name) {
    webkit_script_message_reply_return_error_message(reply, malformed_message);
    return TRUE;
  }
  std::string args = json_member(value, "args");
  auto call = std::make_unique<PendingCall>(PendingCall{webkit_script_message_reply_ref(reply)});
  (*bridge.handler)(std::move(*name), std::move(args), CallerSnapshot{bridge.label, bridge.address()},
                    reply_to(std::move(call)));
  return TRUE;
}

}  // namespace

WebKitWebView* new_bridged_view(WebKitWebContext* context, const std::string& label,
                                const CommandHandler& handler) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* shim =
      webkit_user_script_new(bridge_shim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, shim);
  webkit_user_script_unref(shim);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tessary", nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  g_signal_connect_data(
      manager, "script-message-with-reply-received::tessary", G_CALLBACK(on_message),
      new ViewBridge{label, &handler, view},
      [](gpointer data, GClosure*) { delete static_cast<ViewBridge*>(data); }, GConnectFlags{});
  g_object_unref(manager);  // the view holds it
  return view;
}

}  // namespace tessary::desktop
