import { afterEach, describe, expect, it, vi } from "vitest";
import { createApi, DESKTOP_EVENT, readDesktopEvent, takeSecret, windowHost, type Host } from "./api";
import { ApiError, displayMessage } from "./errors";

function desktopHost(invoke: Host["invoke"]): Host {
  return { isDesktop: () => true, invoke, fetch: vi.fn(), writeText: vi.fn(), openUrl: vi.fn() };
}

function browserHost(fetch: Host["fetch"], extra: Partial<Host> = {}): Host {
  return {
    isDesktop: () => false,
    invoke: vi.fn(),
    fetch,
    writeText: vi.fn(async () => {}),
    openUrl: vi.fn(),
    ...extra,
  };
}

function reply(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status, headers: { "content-type": "application/json" } }));
}

async function failure(promise: Promise<unknown>) {
  try {
    await promise;
  } catch (error) {
    return error as ApiError;
  }
  throw new Error("expected the call to fail");
}

const DESKTOP_UNAVAILABLE = "无法完成桌面操作，请重试或重新打开应用。";

describe("desktop commands", () => {
  it("calls each command by name with its arguments, empty object when it has none", async () => {
    const invoke = vi.fn(async () => ({ ok: true }));
    const api = createApi(desktopHost(invoke));
    await api.state();
    await api.pickFolder();
    await api.start("/srv/site", "lan", false, true);
    await api.stop("preview-1");
    await api.open("preview-1", "http://127.0.0.1:1/");
    await api.copy("preview-1", "http://127.0.0.1:1/");
    await api.updateState();
    await api.updateCheck();
    await api.updateInstall();
    expect(invoke.mock.calls).toEqual([
      ["preview_state", {}],
      ["preview_pick_folder", {}],
      ["preview_start", { path: "/srv/site", scope: "lan", live: false, https: true }],
      ["preview_stop", { id: "preview-1" }],
      ["preview_open", { id: "preview-1", url: "http://127.0.0.1:1/" }],
      ["preview_copy", { id: "preview-1", url: "http://127.0.0.1:1/" }],
      ["update_state", {}],
      ["update_check", {}],
      ["update_install", {}],
    ]);
  });

  it.each([
    [
      "a CommandError object",
      { code: "SCOPE_CONFLICT", message: "这个目录已在预览，请先停止后再更改访问范围。" },
      "SCOPE_CONFLICT",
      "这个目录已在预览，请先停止后再更改访问范围。",
    ],
    ["an ApiError", new ApiError("PICKER_BUSY", "文件夹选择器已经打开。"), "PICKER_BUSY", "文件夹选择器已经打开。"],
    ["a plain text", "invalid args `scope`", "DESKTOP_UNAVAILABLE", DESKTOP_UNAVAILABLE],
    ["an object without message", { code: "FORBIDDEN" }, "DESKTOP_UNAVAILABLE", DESKTOP_UNAVAILABLE],
    ["a non-text code", { code: 7, message: "x" }, "DESKTOP_UNAVAILABLE", DESKTOP_UNAVAILABLE],
    ["a bare Error", new Error("bridge gone"), "DESKTOP_UNAVAILABLE", DESKTOP_UNAVAILABLE],
    ["nothing", undefined, "DESKTOP_UNAVAILABLE", DESKTOP_UNAVAILABLE],
  ])("turns a rejection with %s into an ApiError", async (_, rejection, code, message) => {
    const api = createApi(desktopHost(() => Promise.reject(rejection)));
    const error = await failure(api.start("/srv", "local", false, false));
    expect(error).toBeInstanceOf(ApiError);
    expect(error.name).toBe("ApiError");
    expect([error.code, error.message]).toEqual([code, message]);
  });

  it("maps a bridge that throws synchronously too", async () => {
    const api = createApi(
      desktopHost(() => {
        throw new TypeError("postMessage");
      }),
    );
    expect((await failure(api.stop("x"))).code).toBe("DESKTOP_UNAVAILABLE");
  });

  it("ends a cancelled state call with the cancellation error and drops its answer", async () => {
    let answer!: (value: unknown) => void;
    const api = createApi(desktopHost(() => new Promise((resolve) => (answer = resolve))));
    const handle = new AbortController();
    const pending = api.state(handle.signal);
    handle.abort();
    answer({ previews: [] });
    const error = await failure(pending);
    expect([error.name, error.message]).toEqual(["AbortError", "请求已取消"]);
    expect(error).not.toBeInstanceOf(ApiError);

    const invoke = vi.fn();
    const early = await failure(createApi(desktopHost(invoke)).state(AbortSignal.abort()));
    expect(early.name).toBe("AbortError");
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe("browser HTTP API", () => {
  it("sends same-origin requests with the secret as the marker header, no cache and no cookie", async () => {
    const fetch = reply(200, "{}");
    const api = createApi(browserHost(fetch, { secret: "0f".repeat(32) }));
    const signal = new AbortController().signal;
    await api.state(signal);
    await api.pickFolder();
    await api.start("/srv/site", "local", true, false);
    await api.stop("a/b");
    const calls = fetch.mock.calls as unknown as [string, RequestInit][];
    expect(calls.map(([url, init]) => [init.method, url, init.body])).toEqual([
      ["GET", "/api/state", undefined],
      ["POST", "/api/pick-folder", undefined],
      ["POST", "/api/previews", '{"path":"/srv/site","scope":"local","live":true,"https":false}'],
      ["DELETE", "/api/previews/a%2Fb", undefined],
    ]);
    for (const [, init] of calls) {
      expect(init).toMatchObject({ cache: "no-store", credentials: "omit" });
      expect((init.headers as Record<string, string>)["x-tessary"]).toBe("0f".repeat(32));
    }
    expect(calls[0][1].signal).toBe(signal);
    expect(calls[1][1].headers).not.toHaveProperty("content-type");
    expect(calls[2][1].headers).toMatchObject({ "content-type": "application/json" });
  });

  it.each([
    [200, "<html>", "INVALID_RESPONSE", "服务返回了无法读取的结果，请重试。"],
    [502, "Bad Gateway", "INVALID_RESPONSE", "服务返回了无法读取的结果，请重试。"],
    [500, '{"error":{}}', "REQUEST_FAILED", "操作未完成，请重试。"],
    [404, "[]", "REQUEST_FAILED", "操作未完成，请重试。"],
    [400, '{"error":{"message":"路径太长"}}', "REQUEST_FAILED", "路径太长"],
    [409, '{"error":{"code":"SCOPE_CONFLICT"}}', "SCOPE_CONFLICT", "操作未完成，请重试。"],
    [
      404,
      '{"error":{"code":"PREVIEW_NOT_FOUND","message":"预览已经停止，请刷新列表。"}}',
      "PREVIEW_NOT_FOUND",
      "预览已经停止，请刷新列表。",
    ],
    [403, '{"error":{"code":1,"message":2}}', "REQUEST_FAILED", "操作未完成，请重试。"],
  ])("status %i with body %s fails as %s", async (status, body, code, message) => {
    const error = await failure(createApi(browserHost(reply(status, body))).stop("preview-1"));
    expect(error).toBeInstanceOf(ApiError);
    expect([error.code, error.message]).toEqual([code, message]);
  });

  it("reports a request that could not be sent as CONNECTION_FAILED", async () => {
    const api = createApi(browserHost(() => Promise.reject(new TypeError("Failed to fetch"))));
    const error = await failure(api.state());
    expect([error.code, error.message]).toEqual(["CONNECTION_FAILED", "无法连接本机服务，请确认服务仍在运行后重试。"]);
  });

  it("passes a cancellation on as the cancellation error", async () => {
    const fetch = vi.fn(
      (_url: string, init?: RequestInit) =>
        new Promise<Response>((_, reject) =>
          init?.signal?.addEventListener("abort", () =>
            reject(new DOMException("The operation was aborted.", "AbortError")),
          ),
        ),
    );
    const handle = new AbortController();
    const pending = createApi(browserHost(fetch as Host["fetch"])).state(handle.signal);
    handle.abort();
    const error = await failure(pending);
    expect([error.name, error.message]).toEqual(["AbortError", "请求已取消"]);
  });

  it("opens and copies without a server, and maps a failed clipboard write", async () => {
    const fetch = vi.fn();
    const openUrl = vi.fn();
    const writeText = vi.fn(async () => {});
    const api = createApi(browserHost(fetch, { openUrl, writeText }));
    await api.open("preview-1", "http://127.0.0.1:1/");
    await api.copy("preview-1", "http://127.0.0.1:2/");
    expect(openUrl).toHaveBeenCalledWith("http://127.0.0.1:1/");
    expect(writeText).toHaveBeenCalledWith("http://127.0.0.1:2/");
    expect(fetch).not.toHaveBeenCalled();

    writeText.mockRejectedValueOnce(new DOMException("denied", "NotAllowedError"));
    const error = await failure(api.copy("preview-1", "http://127.0.0.1:2/"));
    expect([error.code, error.message]).toEqual(["CLIPBOARD_UNAVAILABLE", "无法自动复制，请选中访问地址手动复制。"]);
  });

  it("refuses update operations with DESKTOP_ONLY", async () => {
    const api = createApi(browserHost(vi.fn()));
    for (const call of [api.updateState, api.updateCheck, api.updateInstall]) {
      const error = await failure(call());
      expect([error.code, error.message]).toEqual(["DESKTOP_ONLY", "更新仅在桌面应用中可用。"]);
    }
  });
});

describe("window host", () => {
  it("is desktop only when the shell set the flag to true, and calls its bridge", async () => {
    const invoke = vi.fn(async () => "answer");
    const fake = (flag: unknown) =>
      ({
        __TESSARY_DESKTOP__: flag,
        __TESSARY_INVOKE__: invoke,
        fetch: vi.fn(),
        addEventListener: vi.fn(),
      }) as unknown as Window;
    expect(windowHost(fake(true)).isDesktop()).toBe(true);
    expect(windowHost(fake("true")).isDesktop()).toBe(false);
    expect(windowHost(fake(undefined)).isDesktop()).toBe(false);
    expect(await windowHost(fake(true)).invoke("preview_state", {})).toBe("answer");
    expect(invoke).toHaveBeenCalledWith("preview_state", {});
  });

  it("opens addresses in a new browsing context without opener or referrer", () => {
    const open = vi.fn();
    windowHost({ open, fetch: vi.fn() } as unknown as Window).openUrl("http://127.0.0.1:9/");
    expect(open).toHaveBeenCalledWith("http://127.0.0.1:9/", "_blank", "noopener,noreferrer");
  });
});

describe("the secret of the printed address", () => {
  const secret = "0123456789abcdef".repeat(4);
  const visit = (address: string) => window.history.replaceState(null, "", address);
  afterEach(() => {
    window.sessionStorage.clear();
    visit("/");
  });

  it("is taken off the address once and kept for the tab, so that a reload still has it", () => {
    visit(`/?lang=zh&token=${secret}#list`);
    expect(takeSecret(window)).toBe(secret);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe("/?lang=zh#list");
    expect(window.sessionStorage.getItem("tessary-secret")).toBe(secret);
    // The reload: the same tab's address without the secret.
    expect(takeSecret(window)).toBe(secret);
    expect(windowHost(window).secret).toBe(secret);
  });

  it.each([
    ["no secret anywhere", "/", null, undefined, "/"],
    ["an empty one in the address", "/?token=", null, undefined, "/"],
    ["a new one in the address over the kept one", `/?token=${secret}`, "old", secret, "/"],
    ["an empty one in the address beside the kept one", "/?token=", "old", "old", "/"],
  ])("with %s", (_why, address, kept, taken, left) => {
    if (kept !== null) window.sessionStorage.setItem("tessary-secret", kept);
    visit(address);
    expect(takeSecret(window)).toBe(taken);
    expect(window.location.pathname + window.location.search).toBe(left);
  });

  it("lasts as long as the page when the tab's storage is refused", () => {
    visit(`/?token=${secret}`);
    const w = {
      location: window.location,
      history: window.history,
      get sessionStorage(): Storage {
        throw new DOMException("denied", "SecurityError");
      },
    } as unknown as Window;
    expect(takeSecret(w)).toBe(secret);
    expect(window.location.search).toBe("");
    expect(takeSecret(w)).toBeUndefined();
  });

  it("is never read in the desktop window", () => {
    visit(`/?token=${secret}`);
    const w = Object.assign(Object.create(window) as Window, { __TESSARY_DESKTOP__: true, fetch: vi.fn() });
    expect(windowHost(w).secret).toBeUndefined();
    expect(window.location.search).toBe(`?token=${secret}`);
  });
});

describe("desktop events", () => {
  const shell = () =>
    Object.assign(new EventTarget(), { __TESSARY_DESKTOP__: true, fetch: vi.fn() }) as unknown as Window;
  const send = (w: Window, detail: unknown) => w.dispatchEvent(new CustomEvent(DESKTOP_EVENT, { detail }));

  it("keeps the shell's news until the screen listens, then hands on each well-formed one", () => {
    const w = shell();
    const api = createApi(windowHost(w));
    send(w, { type: "dropped", folders: ["/srv/a"], ignored: 0 });
    send(w, { type: "bogus" });
    const seen = vi.fn();
    const stop = api.events(seen);
    expect(seen.mock.calls).toEqual([[{ type: "dropped", folders: ["/srv/a"], ignored: 0 }]]);
    send(w, { type: "dropped", folders: [], ignored: 2 });
    stop();
    send(w, { type: "dropped", folders: [], ignored: 3 });
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it("has no news in a browser", () => {
    const w = Object.assign(new EventTarget(), { fetch: vi.fn() }) as unknown as Window;
    const seen = vi.fn();
    createApi(windowHost(w)).events(seen);
    send(w, { type: "dropped", folders: ["/srv/a"], ignored: 0 });
    expect(seen).not.toHaveBeenCalled();
  });

  const site = {
    id: "preview-1",
    name: "site",
    path: "/srv/site",
    scope: "local",
    urls: ["http://127.0.0.1:8001/"],
    live: false,
    https: false,
    caFingerprint: null,
  };
  it.each<[string, unknown, unknown]>([
    ["a start", { type: "started", preview: site }, { type: "started", preview: site }],
    ["a start without addresses as text", { type: "started", preview: { ...site, urls: [1] } }, null],
    ["a start without its live flag", { type: "started", preview: { ...site, live: undefined } }, null],
    ["a start without a preview", { type: "started" }, null],
    [
      "a drop",
      { type: "dropped", folders: ["/a", "/b"], ignored: 1 },
      { type: "dropped", folders: ["/a", "/b"], ignored: 1 },
    ],
    ["a drop with a folder that is no text", { type: "dropped", folders: [7], ignored: 0 }, null],
    ["a drop with a negative count", { type: "dropped", folders: [], ignored: -1 }, null],
    ["a drop with a fractional count", { type: "dropped", folders: [], ignored: 0.5 }, null],
    ["a drag coming over", { type: "dragOver", over: true }, { type: "dragOver", over: true }],
    ["a drag leaving", { type: "dragOver", over: false }, { type: "dragOver", over: false }],
    ["a drag without its flag", { type: "dragOver", over: "yes" }, null],
    ["an unknown type", { type: "stopped", id: "preview-1" }, null],
    ["no object", "started", null],
    ["null", null, null],
  ])("reads %s", (_name, detail, expected) => {
    expect(readDesktopEvent(detail)).toEqual(expected);
  });

  it("turns a failed start into the command's error, or the generic one", () => {
    const failed = readDesktopEvent({
      type: "startFailed",
      error: { code: "INVALID_FOLDER", message: "目录不存在或无法读取，请重新选择。" },
    });
    expect(failed?.type === "startFailed" && [failed.error.code, failed.error.message]).toEqual([
      "INVALID_FOLDER",
      "目录不存在或无法读取，请重新选择。",
    ]);
    const refused = readDesktopEvent({ type: "startFailed", error: null });
    expect(refused?.type === "startFailed" && refused.error.code).toBe("DESKTOP_UNAVAILABLE");
  });
});

describe("display message", () => {
  it("shows an ApiError's message and a fixed text for anything else", () => {
    expect(displayMessage(new ApiError("X", "具体原因"))).toBe("具体原因");
    expect(displayMessage(new Error("ENOENT /secret/path"))).toBe("操作未完成，请重试。");
  });
});
