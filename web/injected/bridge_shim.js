// The desktop page's bridge: the desktop flag and `__TESSARY_INVOKE__`, set before the page's own scripts run.
Object.defineProperty(window, "__TESSARY_DESKTOP__", { value: true });
(() => {
  const handler = window.webkit.messageHandlers.tessary;
  const rejection = (error) => {
    const text =
      error !== null && typeof error === "object" && "message" in error ? String(error.message) : String(error);
    try {
      const value = JSON.parse(text);
      if (
        value !== null &&
        typeof value === "object" &&
        typeof value.code === "string" &&
        typeof value.message === "string"
      ) {
        return { code: value.code, message: value.message };
      }
    } catch {}
    return text;
  };
  const invoke = (name, args) => {
    let payload;
    try {
      payload = JSON.parse(JSON.stringify({ name: String(name), args: args === undefined ? {} : args }));
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(payload).then(
      (text) => JSON.parse(text),
      (error) => {
        throw rejection(error);
      },
    );
  };
  Object.defineProperty(window, "__TESSARY_INVOKE__", { value: invoke });
})();
