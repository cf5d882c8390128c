#include "bridge.hpp"

#include <atomic>
#include <memory>

#include "bridge_shim.hpp"
#include "main_thread.hpp"

namespace tessary::desktop {
namespace {

constexpr const char* malformed_message = "malformed bridge message";

struct ViewBridge {
  std::string label;
  const CommandHandler* handler;
  WebKitWebView* view;  // owns the content manager, so it outlives every message

  std::optional<std::string> address() const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? std::optional<std::string>(uri) : std::nullopt;
  }
};

// A call waiting for its answer. WebKit objects may only be touched on the main thread, so it
// is answered and freed there; one that never gets an answer (the loop ended) is left alone.
struct PendingCall {
  WebKitScriptMessageReply* reply;
  JSCValue* message;  // keeps the message's context, in which the result is built

  PendingCall(WebKitScriptMessageReply* reply, JSCValue* message)
      : reply(webkit_script_message_reply_ref(reply)), message(JSC_VALUE(g_object_ref(message))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(message);
  }

  // A result travels as its JSON text, which the shim parses: the page then sees exactly the
  // members, in the order, that the command wrote.
  void answer(const Reply& answer) const {
    const std::string text = reply_text(answer);
    if (!resolves(answer)) {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      return;
    }
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

BridgeReply reply_to(std::unique_ptr<PendingCall> call) {
  auto slot = std::make_shared<std::atomic<PendingCall*>>(call.release());
  return [slot](Reply answer) {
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
  auto call = std::make_unique<PendingCall>(reply, value);
  (*bridge.handler)(std::move(*name), std::move(args),
                    std::make_shared<const RecordedCaller>(bridge.label, bridge.address()),
                    reply_to(std::move(call)));
  return TRUE;
}

}  // namespace

WebKitWebView* new_bridged_view(WebKitWebContext* context, const std::string& label,
                                const CommandHandler& handler) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* shim =
      webkit_user_script_new(bridge_shim.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
