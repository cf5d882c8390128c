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
  close() {
    this.readyState = 2;
  }
  send(data: unknown) {
    this.onmessage?.({ data: typeof data === "string" ? data : JSON.stringify(data) });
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

  it("the page holding the lock listens and passes each event to the others", async () => {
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
    first.change("/a.html");
    expect(first.reload).toHaveBeenCalledTimes(1);
    expect(second.reload).toHaveBeenCalledTimes(1);
  });
});
