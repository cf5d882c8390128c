// The page API: the only way the page reaches the native side, either through the desktop
// window's command bridge or through the same-origin HTTP API in an ordinary browser, which
// answers only the secret of the address `tessary-serve --ui` printed. Every failure leaves this
// module as an ApiError or as the cancellation error.
import { ApiError, cancelled, FALLBACK_MESSAGE, isCancelled } from "./errors";
import { encodeComponent } from "./encode";
import type { DesktopView, PickedFolder, Preview, Scope, StartedPreview, UpdateView } from "./types";

export type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

/** News the native side sends on its own: a launch's start, or folders dropped on the window. */
export type DesktopEvent =
  | { type: "started"; preview: Preview }
  | { type: "startFailed"; error: ApiError }
  | { type: "dropped"; folders: string[]; ignored: number }
  | { type: "dragOver"; over: boolean };

/** The name of the window event through which the desktop shell sends its news. */
export const DESKTOP_EVENT = "tessary-desktop";

/** What the page API needs from its surroundings; read once when the page starts. */
export interface Host {
  isDesktop: () => boolean;
  invoke: Invoke;
  fetch: typeof fetch;
  writeText: (text: string) => Promise<void>;
  openUrl: (url: string) => void;
  /** Hands each news detail of the desktop shell to `listener` until the returned call; absent in a browser. */
  listen?: (listener: (detail: unknown) => void) => () => void;
  /** The management server's secret in a browser, sent with every API request; absent when this tab has none. */
  secret?: string;
}

export interface Api {
  isDesktop(): boolean;
  state(signal?: AbortSignal): Promise<DesktopView>;
  pickFolder(): Promise<PickedFolder>;
  start(path: string, scope: Scope, live: boolean, https: boolean): Promise<StartedPreview>;
  stop(id: string): Promise<unknown>;
  open(id: string, url: string): Promise<void>;
  copy(id: string, url: string): Promise<void>;
  updateState(): Promise<UpdateView>;
  updateCheck(): Promise<UpdateView>;
  updateInstall(): Promise<UpdateView>;
  /** Hands each well-formed desktop event to `listener` until the returned call. */
  events(listener: (event: DesktopEvent) => void): () => void;
}

declare global {
  interface Window {
    __TESSARY_DESKTOP__?: unknown;
    __TESSARY_INVOKE__?: Invoke;
  }
}

const CONNECTION_FAILED = "无法连接本机服务，请确认服务仍在运行后重试。";
const INVALID_RESPONSE = "服务返回了无法读取的结果，请重试。";
const DESKTOP_UNAVAILABLE = "无法完成桌面操作，请重试或重新打开应用。";
const DESKTOP_ONLY = "更新仅在桌面应用中可用。";
const CLIPBOARD_UNAVAILABLE = "无法自动复制，请选中访问地址手动复制。";
/** What a browser tab without the secret shows, as the server's refusal says it. */
export const NO_ACCESS = "请打开终端中 tessary-serve 显示的完整地址。";

// Where a tab keeps the secret: storage of its own origin (scheme, host and port) and tab only,
// so that no other server on 127.0.0.1 is ever sent it, as a cookie would be.
const SECRET_KEY = "tessary-secret";

// News that arrives before the screen listens waits here; a page that never listens keeps only the latest.
const WAITING_LIMIT = 32;

function desktopListen(w: Window): Host["listen"] {
  const waiting: unknown[] = [];
  let current: ((detail: unknown) => void) | null = null;
  w.addEventListener(DESKTOP_EVENT, (event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (current) current(detail);
    else if (waiting.push(detail) > WAITING_LIMIT) waiting.shift();
  });
  return (listener) => {
    current = listener;
    for (const detail of waiting.splice(0)) listener(detail);
    return () => {
      if (current === listener) current = null;
    };
  };
}

/**
 * The secret of the printed address (`?token=`): taken from the address once, kept in the tab's
 * session storage and taken off the address bar, so that a reload still has it and no history
 * entry, bookmark or copied address shows it. Without one in the address, the one kept before.
 */
export function takeSecret(w: Window): string | undefined {
  let url: URL;
  try {
    url = new URL(w.location.href);
  } catch {
    return undefined;
  }
  const given = url.searchParams.get("token");
  if (given !== null) {
    url.searchParams.delete("token");
    try {
      w.history.replaceState(w.history.state, "", url.pathname + url.search + url.hash);
    } catch {
      // The address bar keeps it; the page works all the same.
    }
  }
  try {
    if (given) w.sessionStorage.setItem(SECRET_KEY, given);
    return given || (w.sessionStorage.getItem(SECRET_KEY) ?? undefined);
  } catch {
    // Storage refused (a privacy setting): the secret lasts as long as this page.
    return given || undefined;
  }
}

/** The host of the running page: the desktop shell injects the flag and the bridge before any script runs. */
export function windowHost(w: Window = window): Host {
  const desktop = w.__TESSARY_DESKTOP__ === true;
  const bridge = w.__TESSARY_INVOKE__;
  return {
    secret: desktop ? undefined : takeSecret(w),
    listen: desktop ? desktopListen(w) : undefined,
    isDesktop: () => desktop,
    invoke: (name, args) =>
      typeof bridge === "function" ? bridge(name, args) : Promise.reject(new Error("no command bridge")),
    fetch: w.fetch.bind(w),
    writeText: (text) => w.navigator.clipboard.writeText(text),
    openUrl: (url) => {
      w.open(url, "_blank", "noopener,noreferrer");
    },
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function commandError(error: unknown): ApiError {
  if (error instanceof ApiError) return error;
  if (isRecord(error) && typeof error.code === "string" && typeof error.message === "string") {
    return new ApiError(error.code, error.message);
  }
  return new ApiError("DESKTOP_UNAVAILABLE", DESKTOP_UNAVAILABLE);
}

function isPreview(value: unknown): value is Preview {
  return (
    isRecord(value) &&
    typeof value.id === "string" &&
    typeof value.name === "string" &&
    typeof value.path === "string" &&
    typeof value.scope === "string" &&
    Array.isArray(value.urls) &&
    value.urls.every((url) => typeof url === "string") &&
    typeof value.live === "boolean" &&
    typeof value.https === "boolean" &&
    (value.caFingerprint === null || typeof value.caFingerprint === "string")
  );
}

/** The event a detail describes, or null for anything else: the page acts only on shapes it knows. */
export function readDesktopEvent(detail: unknown): DesktopEvent | null {
  if (!isRecord(detail)) return null;
  switch (detail.type) {
    case "started":
      return isPreview(detail.preview) ? { type: "started", preview: detail.preview } : null;
    case "startFailed":
      return { type: "startFailed", error: commandError(detail.error) };
    case "dropped": {
      const { folders, ignored } = detail;
      if (!Array.isArray(folders) || !folders.every((f) => typeof f === "string")) return null;
      if (typeof ignored !== "number" || !Number.isInteger(ignored) || ignored < 0) return null;
      return { type: "dropped", folders, ignored };
    }
    case "dragOver":
      return typeof detail.over === "boolean" ? { type: "dragOver", over: detail.over } : null;
    default:
      return null;
  }
}

function httpError(body: unknown): ApiError {
  const error = isRecord(body) ? body.error : undefined;
  const code = isRecord(error) && typeof error.code === "string" ? error.code : "REQUEST_FAILED";
  const message = isRecord(error) && typeof error.message === "string" ? error.message : FALLBACK_MESSAGE;
  return new ApiError(code, message);
}

export function createApi(host: Host): Api {
  const desktop = host.isDesktop();

  async function command<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    try {
      return (await host.invoke(name, args)) as T;
    } catch (error) {
      throw commandError(error);
    }
  }

  async function request<T>(method: string, path: string, body?: unknown, signal?: AbortSignal): Promise<T> {
    // The secret opens the API; the server refuses a request without it and any cookie alike.
    const headers: Record<string, string> = { "x-tessary": host.secret ?? "" };
    if (body !== undefined) headers["content-type"] = "application/json";
    let response: Response;
    try {
      response = await host.fetch(path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        cache: "no-store",
        credentials: "omit",
        signal,
      });
    } catch (error) {
      if (isCancelled(error) || signal?.aborted) throw cancelled();
      throw new ApiError("CONNECTION_FAILED", CONNECTION_FAILED);
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(await response.text());
    } catch (error) {
      if (isCancelled(error) || signal?.aborted) throw cancelled();
      throw new ApiError("INVALID_RESPONSE", INVALID_RESPONSE);
    }
    if (response.status < 200 || response.status > 299) throw httpError(parsed);
    return parsed as T;
  }

  // The bridge cannot interrupt a command, so a cancelled call ends at once and its answer is dropped.
  function desktopState(signal?: AbortSignal): Promise<DesktopView> {
    if (signal?.aborted) return Promise.reject(cancelled());
    return new Promise<DesktopView>((resolve, reject) => {
      const onAbort = () => reject(cancelled());
      signal?.addEventListener("abort", onAbort, { once: true });
      const settle = (finish: () => void) => {
        signal?.removeEventListener("abort", onAbort);
        if (signal?.aborted) reject(cancelled());
        else finish();
      };
      command<DesktopView>("preview_state").then(
        (view) => settle(() => resolve(view)),
        (error) => settle(() => reject(error)),
      );
    });
  }

  const desktopOnly = () => Promise.reject(new ApiError("DESKTOP_ONLY", DESKTOP_ONLY));

  const events = (listener: (event: DesktopEvent) => void) =>
    host.listen?.((detail) => {
      const event = readDesktopEvent(detail);
      if (event) listener(event);
    }) ?? (() => undefined);

  if (desktop) {
    return {
      isDesktop: () => true,
      state: desktopState,
      pickFolder: () => command("preview_pick_folder"),
      start: (path, scope, live, https) => command("preview_start", { path, scope, live, https }),
      stop: (id) => command("preview_stop", { id }),
      open: async (id, url) => void (await command("preview_open", { id, url })),
      copy: async (id, url) => void (await command("preview_copy", { id, url })),
      updateState: () => command("update_state"),
      updateCheck: () => command("update_check"),
      updateInstall: () => command("update_install"),
      events,
    };
  }

  return {
    isDesktop: () => false,
    state: (signal) => request("GET", "/api/state", undefined, signal),
    pickFolder: () => request("POST", "/api/pick-folder"),
    start: (path, scope, live, https) => request("POST", "/api/previews", { path, scope, live, https }),
    stop: (id) => request("DELETE", "/api/previews/" + encodeComponent(id)),
    open: async (_id, url) => host.openUrl(url),
    copy: async (_id, url) => {
      try {
        await host.writeText(url);
      } catch {
        throw new ApiError("CLIPBOARD_UNAVAILABLE", CLIPBOARD_UNAVAILABLE);
      }
    },
    updateState: desktopOnly,
    updateCheck: desktopOnly,
    updateInstall: desktopOnly,
    events: () => () => undefined,
  };
}
