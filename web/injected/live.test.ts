// The live script as a browser runs it, against a fake event stream, resource list and location:
// which changes reload a page, which are applied in place, and how the stream is kept.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const script = readFileSync(join(import.meta.dirname, "live.js"), "utf8");

class FakeSource {
  static opened: FakeSource[] = [];
  readyState = 0;
  onmessage: ((message: { data: string }) => void) | null = null;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSource.opened.push(this);
  }
  listeners: Record<string, ((message: { data: string }) => void)[]> = {};
  addEventListener(type: string, listener: (message: { data: string }) => void) {
    (this.listeners[type] ??= []).push(listener);
  }
  close() {
    this.readyState = 2;
  }
  send(data: unknown, type = "message") {
    const message = { data: typeof data === "string" ? data : JSON.stringify(data) };
    if (type === "message") this.onmessage?.(message);
    for (const listener of this.listeners[type] ?? []) listener(message);
  }
}

interface Page {
  reload: ReturnType<typeof vi.fn>;
  source: () => FakeSource;
  change: (...paths: string[]) => void;
}

// Runs the script on a page at `path` that loaded `resources` (URLs as the browser lists them).
function openPage(path: string, resources: string[] = [], navigator: object = {}, extra: object = {}): Page {
  window.history.replaceState(null, "", path);
  const reload = vi.fn();
  const location = {
    href: window.location.href,
    origin: window.location.origin,
    pathname: window.location.pathname,
    reload,
  };
  const performance = {
    setResourceTimingBufferSize: () => {},
    getEntriesByType: () => resources.map((name) => ({ name: new URL(name, location.href).href })),
  };
  const fakeWindow = { EventSource: FakeSource, URL, ...extra };
  const names = ["window", "location", "performance", "navigator", "EventSource", ...Object.keys(extra)];
  new Function(...names, script)(fakeWindow, location, performance, navigator, FakeSource, ...Object.values(extra));
  const source = () => FakeSource.opened[FakeSource.opened.length - 1];
  return { reload, source, change: (...paths) => source().send({ paths }) };
}

function sheet(href: string) {
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = href;
  document.head.append(link);
  return link;
}

beforeEach(() => {
  FakeSource.opened = [];
  document.head.innerHTML = "";
  document.body.innerHTML = "";
});
afterEach(() => vi.useRealTimers());

describe("which changes reload a page", () => {
  const cases: { what: string; page: string; loaded: string[]; changed: string[]; reloads: boolean }[] = [
    { what: "its own file", page: "/docs/page.html", loaded: [], changed: ["/docs/page.html"], reloads: true },
    { what: "a folder's index page", page: "/docs/", loaded: [], changed: ["/docs/index.html"], reloads: true },
    { what: "a folder's listing", page: "/docs/", loaded: [], changed: ["/docs/"], reloads: true },
    { what: "a listing names itself alone", page: "/docs/a.html", loaded: [], changed: ["/docs/"], reloads: false },
    { what: "a folder that went", page: "/docs/a.html", loaded: [], changed: ["/docs"], reloads: true },
    { what: "a name that only starts alike", page: "/docs/a.html", loaded: [], changed: ["/doc"], reloads: false },
    { what: "a script it loaded", page: "/", loaded: ["/js/app.js"], changed: ["/js/app.js"], reloads: true },
    { what: "a file it never loaded", page: "/", loaded: ["/js/app.js"], changed: ["/js/other.js"], reloads: false },
    { what: "the whole site", page: "/a.html", loaded: [], changed: [""], reloads: true },
    { what: "an encoded name", page: "/", loaded: ["/caf%C3%A9.js"], changed: ["/café.js"], reloads: true },
    {
      what: "another origin's file of the same path",
      page: "/",
      loaded: ["http://elsewhere.example/js/app.js"],
      changed: ["/js/app.js"],
      reloads: false,
    },
    {
      what: "the live script itself",
      page: "/a.html",
      loaded: ["/.tessary/live.js"],
      changed: ["/.tessary"],
      reloads: false,
    },
  ];
  it.each(cases)("$what", ({ page, loaded, changed, reloads }) => {
    const live = openPage(page, loaded);
    live.change(...changed);
    expect(live.reload).toHaveBeenCalledTimes(reloads ? 1 : 0);
  });

  it("ignores what is not an event of the preview's", () => {
    const live = openPage("/a.html");
    for (const data of ["not json", "null", '{"paths":"/a.html"}', "{}"]) live.source().send(data);
    expect(live.reload).not.toHaveBeenCalled();
  });
});

describe("style sheets", () => {
  it("are replaced in place, each old sheet kept until its new one has loaded", () => {
    const own = sheet("/css/site.css");
    const foreign = sheet("http://cdn.example/font.css");
    const live = openPage("/", ["/css/site.css", "http://cdn.example/font.css"]);
    live.change("/css/site.css");
    expect(live.reload).not.toHaveBeenCalled();
    const links = [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')];
    expect(links).toHaveLength(3);
    const fresh = links[1];
    expect(new URL(fresh.href).pathname).toBe("/css/site.css");
    expect(new URL(fresh.href).searchParams.has("tessary-live")).toBe(true);
    expect(links[2]).toBe(foreign);
    fresh.dispatchEvent(new Event("load"));
    expect(own.isConnected).toBe(false);
    expect(foreign.isConnected).toBe(true);
  });

  it("reload the page when something else it loaded changed with them", () => {
    sheet("/site.css");
    const live = openPage("/", ["/site.css", "/app.js"]);
    live.change("/site.css", "/app.js");
    expect(live.reload).toHaveBeenCalledTimes(1);
  });
});

describe("images", () => {
  function show(html: string) {
    document.body.innerHTML = html;
    return [...document.querySelectorAll("img, source")];
  }
  const fresh = (url: string | null) => new URL(url ?? "", window.location.href).searchParams.has("tessary-live");

  it("shown by <img>, srcset or <picture> are fetched again in place; the rest stay as they were", () => {
    const [plain, dense, source, fallback, other] = show(
      '<img src="/img/a.png"><img src="/img/b.png" srcset="/img/b.png, /img/b@2x.png 2x">' +
        '<picture><source srcset="data:image/webp;base64,AA,BB 1x, /img/c.webp 2x" type="image/webp"><img src="/img/c.png"></picture>' +
        '<img src="/img/unchanged.png">',
    );
    const live = openPage("/", ["/img/a.png", "/img/b@2x.png", "/img/c.webp", "/img/unchanged.png"]);
    live.change("/img/a.png", "/img/b@2x.png", "/img/c.webp", "/img/never-loaded.png");
    expect(live.reload).not.toHaveBeenCalled();
    expect(fresh(plain.getAttribute("src"))).toBe(true);
    expect(new URL(plain.getAttribute("src")!).pathname).toBe("/img/a.png");
    const [one, two] = dense.getAttribute("srcset")!.split(", ");
    expect(one).toBe("/img/b.png");
    expect(two).toMatch(/^http:\/\/[^ ]+\/img\/b@2x\.png\?tessary-live=\d+ 2x$/);
    expect(dense.getAttribute("src")).toBe("/img/b.png");
    const candidates = source.getAttribute("srcset")!;
    expect(candidates.startsWith("data:image/webp;base64,AA,BB 1x, ")).toBe(true);
    expect(fresh(candidates.split(", ")[1].split(" ")[0])).toBe(true);
    expect(fallback.getAttribute("src")).toBe("/img/c.png");
    expect(other.getAttribute("src")).toBe("/img/unchanged.png");
  });

  it("swapped together with style sheets, or a reload when anything else changed with them", () => {
    show('<img src="/logo.png">');
    sheet("/site.css");
    const swapped = openPage("/", ["/site.css", "/logo.png"]);
    swapped.change("/site.css", "/logo.png");
    expect(swapped.reload).not.toHaveBeenCalled();
    expect(document.querySelectorAll('link[rel="stylesheet"]')).toHaveLength(2);

    const withScript = openPage("/", ["/logo.png", "/app.js"]);
    withScript.change("/logo.png", "/app.js");
    expect(withScript.reload).toHaveBeenCalledTimes(1);
  });

  it("that no image element shows (a sheet's background, a script's canvas) reload the page", () => {
    show('<img src="/shown.png">');
    const live = openPage("/", ["/shown.png", "/background.png"]);
    live.change("/background.png");
    expect(live.reload).toHaveBeenCalledTimes(1);
  });
});

describe("a refused or lost stream", () => {
  it("is opened again after 1 s, then twice as long each time up to 30 s, and from 1 s once it opened", () => {
    vi.useFakeTimers();
    const live = openPage("/a.html");
    const refuse = () => {
      live.source().readyState = 2;
      live.source().onerror?.();
    };
    const openedAfter = (ms: number) => {
      const before = FakeSource.opened.length;
      vi.advanceTimersByTime(ms - 1);
      expect(FakeSource.opened.length, `not before ${ms} ms`).toBe(before);
      vi.advanceTimersByTime(1);
      expect(FakeSource.opened.length, `at ${ms} ms`).toBe(before + 1);
    };
    for (const ms of [1000, 2000, 4000, 8000, 16000, 30000, 30000]) {
      refuse();
      openedAfter(ms);
    }
    live.source().onopen?.();
    refuse();
    openedAfter(1000);
    expect(live.source().url).toBe("/.tessary/events");
  });

  it("that the browser itself tries again is left to it", () => {
    vi.useFakeTimers();
    const live = openPage("/a.html");
    live.source().readyState = 0;
    live.source().onerror?.();
    vi.advanceTimersByTime(60000);
    expect(FakeSource.opened).toHaveLength(1);
  });
});

describe("refreshing off", () => {
  const cases = [
    { what: "a folder it loaded from", page: "/docs/a.html", loaded: [], folders: ["/docs/"], says: true },
    { what: "the listing it shows", page: "/docs/", loaded: [], folders: ["/docs/"], says: true },
    { what: "a folder of one of its files", page: "/", loaded: ["/css/site.css"], folders: ["/css/"], says: true },
    { what: "every folder", page: "/a.html", loaded: [], folders: [""], says: true },
    { what: "a folder beneath its own", page: "/a.html", loaded: [], folders: ["/docs/"], says: false },
    { what: "a folder above its own", page: "/docs/a.html", loaded: [], folders: ["/"], says: false },
  ];
  it.each(cases)("is said once, naming the cause, for $what", ({ page, loaded, folders, says }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const live = openPage(page, loaded);
    const off = { off: "the system's limit of file watches (fs.inotify.max_user_watches) is reached", folders };
    live.source().send(off, "off");
    live.source().send(off, "off");
    expect(live.reload).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledTimes(says ? 1 : 0);
    if (says) expect(warn.mock.calls[0][0]).toContain("fs.inotify.max_user_watches");
    warn.mockRestore();
  });
});

describe("one stream per browser", () => {
  class FakeChannel {
    static all: FakeChannel[] = [];
    onmessage: ((message: { data: string }) => void) | null = null;
    constructor() {
      FakeChannel.all.push(this);
    }
    postMessage(data: string) {
      for (const other of FakeChannel.all) if (other !== this) other.onmessage?.({ data });
    }
  }

  it("the page holding the lock listens and passes each event and note to the others", async () => {
    FakeChannel.all = [];
    let release: (() => void) | undefined;
    const locks = {
      // The first page gets the lock; the next waits for it.
      request: (_name: string, hold: () => Promise<void>) =>
        release === undefined ? ((release = () => {}), Promise.resolve(hold())) : new Promise(() => {}),
    };
    const first = openPage("/a.html", [], { locks }, { BroadcastChannel: FakeChannel });
    const second = openPage("/a.html", [], { locks }, { BroadcastChannel: FakeChannel });
    await Promise.resolve();
    expect(FakeSource.opened).toHaveLength(1);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    first.source().send({ off: "a cause", folders: ["/"] }, "off");
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
    first.change("/a.html");
    expect(first.reload).toHaveBeenCalledTimes(1);
    expect(second.reload).toHaveBeenCalledTimes(1);
  });
});
