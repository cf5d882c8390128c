// The script injected into the page before its own scripts: the desktop flag and the invoke
// function. It is convenience, not a boundary: the page's policy and the navigation lock keep
// foreign code out.
#pragma once

namespace tessary::desktop {

// Arguments are JSON round-tripped before posting, because a value that cannot be cloned would
// leave the call unanswered forever. A result arrives as its JSON text. A rejection arrives as
// an Error whose message is the native text: a command error's JSON turns back into
// {code, message}, other text stays a string.
inline constexpr const char* bridge_shim = R"js(
Object.defineProperty(window, '__TESSARY_DESKTOP__', { value: true });
(() => {
  const handler = window.webkit.messageHandlers.tessary;
  const rejection = (error) => {
    const text = error !== null && typeof error === 'object' && 'message' in error ? String(error.message) : String(error);
    try {
      const value = JSON.parse(text);
      if (value !== null && typeof value === 'object' && typeof value.code === 'string' &&
          typeof value.message === 'string') {
        return { code: value.code, message: value.message };
      }
    } catch (_) {}
    return text;
  };
  const invoke = (name, args) => {
    let payload;
    try {
      payload = JSON.parse(JSON.stringify({ name: String(name), args: args === undefined ? {} : args }));
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(payload).then((text) => JSON.parse(text), (error) => { throw rejection(error); });
  };
  Object.defineProperty(window, '__TESSARY_INVOKE__', { value: invoke });
})();
)js";

}  // namespace tessary::desktop
