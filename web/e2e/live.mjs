// Live preview in Debian's Chromium against `tessary-serve --live` on a fixture folder: what
// refreshes, what is replaced in place, and how often.
import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync, openSync, writeSync, closeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { startServer, stopServer } from "./server.mjs";

const { values } = parseArgs({
  options: {
    server: { type: "string", default: new URL("../../build/bin/tessary-serve", import.meta.url).pathname },
    chromium: { type: "string", default: "/usr/bin/chromium" },
  },
});

const RED = "rgb(255, 0, 0)";
const BLUE = "rgb(0, 0, 255)";
// Long enough for a second event of the same change to have arrived: the gathering ends at
// most 300 ms after the first change.
const AFTERWARDS_MS = 1200;
const site = mkdtempSync(join(tmpdir(), "tessary-live-e2e-"));
let server;
let origin;
let browser;

const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);
const PNG_2X2 = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGP4z8DwH4QZYAwAR8oH+WdZbrcAAAAASUVORK5CYII=",
  "base64",
);

function page(title, body, head = "") {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>${head}</head><body>${body}</body></html>`;
}

// The fixture as each test starts, once the events of writing it are over.
async function freshSite() {
  writeSite();
  await announced(PROBE);
}

// A file in the site's root that no page loads: a change to it reloads nothing.
const PROBE = "probe.txt";

// Polls `holds` until it does, for at most `limit` ms; whether it did.
async function until(holds, limit = 5000) {
  const deadline = Date.now() + limit;
  while (!(await holds())) {
    if (Date.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return true;
}

// Serves `name` from the site's root, then writes it until a stream of our own hears the
// preview announce it: the root folder is watched then, and every change written before was
// announced already (the gathering sends its changes in order).
async function announced(name) {
  await (await fetch(`${origin}/${name}`)).arrayBuffer();
  const controller = new AbortController();
  const response = await fetch(`${origin}/.tessary/events`, { signal: controller.signal });
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  const names = (block) =>
    block
      .split("\n")
      .filter((line) => line.startsWith("data: "))
      .flatMap((line) => JSON.parse(line.slice(6)).paths ?? []);
  let pending = reader.read();
  let text = "";
  try {
    for (let round = 0; round < 10; round++) {
      writeFileSync(join(site, name), String(round));
      const roundEnds = Date.now() + 700;
      for (;;) {
        let timer;
        const quiet = new Promise((resolve) => (timer = setTimeout(resolve, Math.max(0, roundEnds - Date.now()))));
        const chunk = await Promise.race([pending, quiet]);
        clearTimeout(timer);
        if (!chunk) break;
        if (chunk.done) throw new Error("the event stream ended");
        text += chunk.value;
        pending = reader.read();
        if (text.split("\n\n").some((block) => names(block).includes(`/${name}`))) return;
      }
    }
    throw new Error(`no event named /${name}`);
  } finally {
    controller.abort();
    pending.catch(() => {});
  }
}

function writeSite() {
  writeFileSync(join(site, "style.css"), `h1 { color: ${RED}; }`);
  writeFileSync(join(site, "app.js"), "window.appLoaded = (window.appLoaded || 0) + 1;");
  writeFileSync(join(site, "logo.png"), PNG);
  writeFileSync(
    join(site, "index.html"),
    page(
      "home",
      '<h1>Home</h1><input id="field"><img src="logo.png" alt=""><script src="app.js"></script>',
      '<link rel="stylesheet" href="style.css">',
    ),
  );
}

// A tab on `path` that hears the preview's events, counting its loads from here on. The first
// page of a browser opens the stream; the others hear it from that one.
async function openLive(context, path) {
  const tab = await context.newPage();
  tab.loads = 0;
  tab.on("load", () => tab.loads++);
  const first = !context.listening;
  context.listening = true;
  const streaming = first && tab.waitForResponse((r) => r.url().endsWith("/.tessary/events"));
  await tab.goto(origin + path);
  await streaming;
  tab.loads = 0;
  // The server watches a served folder just after its answer, in the order it served them:
  // once a file served after the page's is watched, so are the page's.
  await announced(PROBE);
  return tab;
}

async function reloaded(tab, count = 1) {
  const deadline = Date.now() + 5000;
  while (tab.loads < count && Date.now() < deadline) await tab.waitForTimeout(25);
  await tab.waitForLoadState("load");
  await tab.waitForTimeout(AFTERWARDS_MS);
  return tab.loads;
}

before(async () => {
  writeSite();
  const started = await startServer(values.server, ["--live", site]);
  server = started.server;
  origin = started.line.replace(/\/$/, "");
  browser = await chromium.launch({ executablePath: values.chromium, headless: true, args: ["--no-sandbox"] });
});

after(async () => {
  await browser?.close();
  await stopServer(server);
  rmSync(site, { recursive: true, force: true });
});

test("a style sheet change applies in place, without a reload", async () => {
  await freshSite();
  const context = await browser.newContext();
  const tab = await openLive(context, "/");
  assert.equal(await tab.evaluate(() => getComputedStyle(document.querySelector("h1")).color), RED);
  await tab.evaluate(() => (window.kept = "still here"));
  await tab.fill("#field", "typed");
  writeFileSync(join(site, "style.css"), `h1 { color: ${BLUE}; }`);
  await tab.waitForFunction((blue) => getComputedStyle(document.querySelector("h1")).color === blue, BLUE, {
    timeout: 5000,
  });
  await tab.waitForTimeout(AFTERWARDS_MS);
  assert.equal(tab.loads, 0);
  assert.equal(await tab.evaluate(() => window.kept), "still here");
  assert.equal(await tab.inputValue("#field"), "typed");
  assert.equal(
    await tab.locator('link[rel="stylesheet"]').count(),
    1,
    "the old sheet is gone once the new one is there",
  );
  await context.close();
});

test("an HTML change reloads the page once, in every browser showing it", async () => {
  await freshSite();
  const desktop = await browser.newContext();
  const phone = await browser.newContext({ viewport: { width: 390, height: 800 }, isMobile: true });
  const tabs = [await openLive(desktop, "/"), await openLive(phone, "/")];
  writeFileSync(join(site, "index.html"), page("home", "<h1>Changed</h1>", '<link rel="stylesheet" href="style.css">'));
  for (const tab of tabs) {
    assert.equal(await reloaded(tab), 1);
    assert.equal(await tab.locator("h1").textContent(), "Changed");
  }
  await desktop.close();
  await phone.close();
});

test("one stream serves every tab of a browser, and the next tab takes over when it closes", async () => {
  await freshSite();
  writeFileSync(join(site, "plain.html"), page("plain", "<p>plain</p>"));
  const context = await browser.newContext();
  let streams = 0;
  context.on("request", (r) => r.url().endsWith("/.tessary/events") && streams++);
  const tabs = [];
  for (let i = 0; i < 8; i++) tabs.push(await openLive(context, "/plain.html"));
  // Every tab has asked for the listening lock: one holds it, the others wait for it.
  const locks = () => tabs[0].evaluate(() => navigator.locks.query());
  assert.ok(await until(async () => (await locks()).pending.length === 7), "every tab asked for the lock");
  assert.equal((await locks()).held.length, 1);
  assert.equal(streams, 1, "more tabs than a browser's six connections to a host, one stream");
  await tabs.shift().close();
  assert.ok(await until(() => streams === 2), "the next tab opens the stream");
  assert.ok(await until(async () => (await locks()).pending.length === 6));
  writeFileSync(join(site, "plain.html"), page("plain", "<p>changed</p>"));
  for (const tab of tabs) assert.equal(await reloaded(tab), 1);
  await context.close();
});

test("a page whose script changed reloads; one that loaded neither does not", async () => {
  await freshSite();
  writeFileSync(join(site, "plain.html"), page("plain", "<p>plain</p>"));
  const context = await browser.newContext();
  const home = await openLive(context, "/");
  const plain = await openLive(context, "/plain.html");
  writeFileSync(join(site, "app.js"), "window.appLoaded = (window.appLoaded || 0) + 1; // saved again");
  assert.equal(await reloaded(home), 1);
  assert.equal(plain.loads, 0);
  await context.close();
});

test("an image the page shows is replaced in place, in <img> and in <picture>, without a reload", async () => {
  await freshSite();
  writeFileSync(join(site, "wide.png"), PNG);
  writeFileSync(
    join(site, "pictures.html"),
    page(
      "pictures",
      '<input id="field"><img id="plain" src="logo.png" alt="">' +
        '<picture><source srcset="wide.png 1x"><img id="framed" src="logo.png" alt=""></picture>',
    ),
  );
  const context = await browser.newContext();
  const tab = await openLive(context, "/pictures.html");
  await tab.fill("#field", "typed");
  const widths = () => tab.evaluate(() => ["plain", "framed"].map((id) => document.getElementById(id).naturalWidth));
  assert.deepEqual(await widths(), [1, 1]);
  writeFileSync(join(site, "logo.png"), PNG_2X2);
  writeFileSync(join(site, "wide.png"), PNG_2X2);
  await tab.waitForFunction(
    () => ["plain", "framed"].every((id) => document.getElementById(id).naturalWidth === 2),
    null,
    { timeout: 5000 },
  );
  await tab.waitForTimeout(AFTERWARDS_MS);
  assert.equal(tab.loads, 0);
  assert.equal(await tab.inputValue("#field"), "typed");
  await context.close();
});

test("a page refused a stream (the preview holds as many as it may) listens once one is free", async () => {
  await freshSite();
  const held = [];
  try {
    for (let refused = false; !refused && held.length < 64;) {
      const stop = new AbortController();
      const answer = await fetch(origin + "/.tessary/events", { signal: stop.signal });
      if (answer.status === 503) refused = true;
      else held.push(stop);
    }
    assert.ok(held.length > 0 && held.length < 64, "the preview refuses a stream beyond its limit");
    const context = await browser.newContext();
    const tab = await context.newPage();
    tab.loads = 0;
    tab.on("load", () => tab.loads++);
    const refusal = tab.waitForResponse((r) => r.url().endsWith("/.tessary/events"));
    await tab.goto(origin + "/");
    assert.equal((await refusal).status(), 503);
    await tab.waitForTimeout(1500);
    const listening = tab.waitForResponse((r) => r.url().endsWith("/.tessary/events") && r.status() === 200, {
      timeout: 10000,
    });
    held.pop().abort();
    await listening;
    await tab.waitForTimeout(150);
    tab.loads = 0;
    writeFileSync(join(site, "index.html"), page("home", "<h1>Changed</h1>"));
    assert.equal(await reloaded(tab), 1);
    await context.close();
  } finally {
    for (const stop of held) stop.abort();
  }
});

test("an editor's save through a temporary file reloads once and never shows half a page", async () => {
  await freshSite();
  const context = await browser.newContext();
  const tab = await openLive(context, "/");
  const filler = "<p>" + "lorem ipsum ".repeat(400) + "</p>\n";
  const temporary = join(site, ".index.html.swp");
  const fd = openSync(temporary, "w");
  writeSync(fd, '<!doctype html><html><head><link rel="stylesheet" href="style.css"></head><body><h1>Saved</h1>');
  for (let i = 0; i < 50; i++) writeSync(fd, filler);
  writeSync(fd, '<p id="end">end</p></body></html>');
  closeSync(fd);
  renameSync(temporary, join(site, "index.html"));
  assert.equal(await reloaded(tab), 1);
  assert.equal(await tab.locator("#end").count(), 1);
  await context.close();
});

test("500 files written in a burst refresh the page once, after the burst", async () => {
  await freshSite();
  mkdirSync(join(site, "build"), { recursive: true });
  const scripts = Array.from({ length: 10 }, (_, i) => `<script src="build/f${i}.js"></script>`).join("");
  const write = () => {
    for (let i = 0; i < 500; i++) writeFileSync(join(site, "build", `f${i}.js`), `// ${Date.now()}`);
  };
  write();
  writeFileSync(join(site, "built.html"), page("built", scripts));
  const context = await browser.newContext();
  const tab = await openLive(context, "/built.html");
  write();
  assert.equal(await reloaded(tab), 1);
  await context.close();
});

test("a build writing its files over 0.6 s reloads the page once, onto the finished build", async () => {
  await freshSite();
  mkdirSync(join(site, "out", "assets"), { recursive: true });
  const files = (n) => [
    [
      "out/index.html",
      page(`build ${n}`, '<script src="assets/app.js"></script>', '<link rel="stylesheet" href="assets/site.css">'),
    ],
    ...Array.from({ length: 100 }, (_, i) => [`out/assets/chunk${i}.js`, `// ${n}`]),
    ["out/assets/site.css", `:root { --build: "${n}"; }`],
    ...Array.from({ length: 100 }, (_, i) => [`out/p${i}.html`, page(String(n), "")]),
    ["out/assets/app.js", `window.build = "${n}";`],
  ];
  for (const [path, text] of files(0)) writeFileSync(join(site, path), text);
  const context = await browser.newContext();
  await context.addInitScript(() =>
    window.addEventListener("load", () => {
      const style = getComputedStyle(document.documentElement).getPropertyValue("--build").trim();
      const loads = JSON.parse(sessionStorage.getItem("loads") || "[]");
      loads.push([document.title, style.replace(/"/g, ""), String(window.build)].join(" "));
      sessionStorage.setItem("loads", JSON.stringify(loads));
    }),
  );
  const tab = await openLive(context, "/out/");
  await tab.evaluate(() => sessionStorage.setItem("loads", "[]"));
  // The page first, its sheet halfway, its script last, with the build's other files between,
  // one every 3 ms (a late timer is caught up at once, as a build's writes would be).
  const build = files(1);
  const started = Date.now();
  for (let i = 0; i < build.length; i++) {
    writeFileSync(join(site, build[i][0]), build[i][1]);
    const next = started + (i + 1) * 3 - Date.now();
    if (next > 0) await new Promise((resolve) => setTimeout(resolve, next));
  }
  assert.equal(await reloaded(tab), 1);
  assert.deepEqual(await tab.evaluate(() => JSON.parse(sessionStorage.getItem("loads"))), ["build 1 1 1"]);
  await context.close();
});

test("a file created where the page found nothing refreshes the page", async () => {
  await freshSite();
  rmSync(join(site, "later.js"), { force: true });
  writeFileSync(join(site, "later.html"), page("waiting", '<script src="later.js"></script>'));
  const context = await browser.newContext();
  const tab = await openLive(context, "/later.html");
  assert.equal(await tab.title(), "waiting");
  writeFileSync(join(site, "later.js"), 'document.title = "arrived";');
  assert.equal(await reloaded(tab), 1);
  assert.equal(await tab.title(), "arrived");
  await context.close();
});
