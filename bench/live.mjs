// Live preview timings in Debian's Chromium against tessary-serve: from a file's close or
// rename to the event in the page, from a page's change to the reloaded page's first paint,
// from an image's change to the new image shown in place, the reloads of a page while a build
// writes 500 files, the start of a live preview of a 100,000-file tree against a plain one, and
// the watches one page leaves. Prints one table; bench/live.sh builds what it needs and runs it.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { parseArgs } from "node:util";
import { performance } from "node:perf_hooks";

import { startServer, stopServer } from "../web/e2e/server.mjs";

const { chromium } = createRequire(new URL("../web/package.json", import.meta.url))("playwright-core");

const { values } = parseArgs({
  options: {
    server: { type: "string", default: new URL("../build-release/bin/tessary-serve", import.meta.url).pathname },
    chromium: { type: "string", default: "/usr/bin/chromium" },
    changes: { type: "string", default: "100" },
    reloads: { type: "string", default: "20" },
    starts: { type: "string", default: "15" },
    builds: { type: "string", default: "10" },
    images: { type: "string", default: "20" },
    parts: { type: "string", default: "events,images,builds,starts" },
    "build-others": { type: "string", default: "beside" },
  },
});

const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const work = mkdtempSync(join(tmpdir(), "tessary-live-bench-"));

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

const running = new Set();
process.on("exit", () => running.forEach((proc) => proc.kill("SIGKILL")));

// tessary-serve on `folder` (with `env`); resolves with the process, its URL and the
// milliseconds until it printed it.
async function serve(folder, live, env = process.env) {
  const started = now();
  const { server, line } = await startServer(values.server, [...(live ? ["--live"] : []), folder], env);
  const ms = now() - started;
  running.add(server);
  server.once("exit", () => running.delete(server));
  return { proc: server, url: line.replace(/\/$/, ""), ms };
}

async function stop(server) {
  await stopServer(server.proc);
}

// The inotify watches a process holds, from its descriptors' fdinfo.
function watches(pid) {
  let count = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let target = "";
    try {
      target = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue;
    }
    if (target !== "anon_inode:inotify") continue;
    count += readFileSync(`/proc/${pid}/fdinfo/${fd}`, "utf8").split("\n").filter((l) => l.startsWith("inotify wd:")).length;
  }
  return count;
}

function page(body, head = "") {
  return `<!doctype html><html><head><meta charset="utf-8"><title>bench</title>${head}</head><body>${body}</body></html>`;
}

async function eventTimes(browser, url, site) {
  const tab = await (await browser.newContext()).newPage();
  const streaming = tab.waitForResponse((r) => r.url().endsWith("/.tessary/events"));
  await tab.goto(url + "/");
  await streaming;
  // A second listener of the page's own, stamping each event as it arrives.
  await tab.evaluate(() => {
    window.arrivals = [];
    const source = new EventSource("/.tessary/events");
    source.onmessage = () => window.arrivals.push(performance.timeOrigin + performance.now());
    return new Promise((resolve) => (source.onopen = resolve));
  });
  const delays = { close: [], rename: [] };
  const count = Number(values.changes);
  for (let i = 0; i < count; i++) {
    const how = i % 2 === 0 ? "close" : "rename";
    const sheet = `h1 { color: rgb(${i % 256}, 0, 0); }`;
    let sent;
    if (how === "close") {
      writeFileSync(join(site, "style.css"), sheet);
      sent = now();
    } else {
      writeFileSync(join(site, ".style.css.tmp"), sheet);
      renameSync(join(site, ".style.css.tmp"), join(site, "style.css"));
      sent = now();
    }
    await tab.waitForFunction((n) => window.arrivals.length > n, i, { timeout: 5000 });
    const arrived = await tab.evaluate((n) => window.arrivals[n], i);
    delays[how].push(arrived - sent);
    await sleep(350);  // past the gathering, so each change is its own event
  }
  await tab.context().close();
  return delays;
}

async function paintTimes(browser, url, site) {
  const tab = await (await browser.newContext()).newPage();
  const painted = [];
  const started = [];
  let streaming = tab.waitForResponse((r) => r.url().endsWith("/.tessary/events"));
  await tab.goto(url + "/");
  for (let i = 0; i < Number(values.reloads); i++) {
    await streaming;
    await sleep(200);
    // Set up before the change: the reloaded page opens its stream right after it loads.
    streaming = tab.waitForResponse((r) => r.url().endsWith("/.tessary/events"));
    streaming.catch(() => {}); // the last one may still wait when the tab closes
    const loaded = tab.waitForEvent("load");
    writeFileSync(join(site, "index.html"), page(`<h1>Version ${i}</h1>`, '<link rel="stylesheet" href="style.css">'));
    const sent = now();
    await loaded;
    const paint = await tab.evaluate(
      () =>
        new Promise((resolve) => {
          const seen = () => performance.getEntriesByName("first-contentful-paint")[0];
          const done = () => resolve([performance.timeOrigin, performance.timeOrigin + seen().startTime]);
          if (seen()) return done();
          new PerformanceObserver(() => seen() && done()).observe({ type: "paint", buffered: true });
        }),
    );
    started.push(paint[0] - sent);
    painted.push(paint[1] - sent);
  }
  await tab.context().close();
  return { started, painted };
}

// A 1×1 and a 2×2 PNG, told apart by the image's natural width.
const PNGS = [
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGP4z8DwH4QZYAwAR8oH+WdZbrcAAAAASUVORK5CYII=",
].map((text) => Buffer.from(text, "base64"));

// From an image's change to the new image loaded in place, and the reloads meanwhile (a
// reload, as before images were replaced in place, counts there and not in the times).
async function imageTimes(browser, url, site) {
  writeFileSync(join(site, "photo.png"), PNGS[0]);
  writeFileSync(join(site, "photo.html"), page('<img id="photo" src="photo.png" alt="">'));
  const tab = await (await browser.newContext()).newPage();
  let loads = 0;
  tab.on("load", () => loads++);
  const stamp = () =>
    tab.evaluate(() => {
      window.shown = [];
      const photo = document.getElementById("photo");
      photo.addEventListener("load", () => window.shown.push(performance.timeOrigin + performance.now()));
    });
  const streaming = tab.waitForResponse((r) => r.url().endsWith("/.tessary/events"));
  await tab.goto(url + "/photo.html");
  await streaming;
  await stamp();
  await sleep(200);
  loads = 0;
  const delays = [];
  for (let i = 0; i < Number(values.images); i++) {
    const before = loads;
    writeFileSync(join(site, "photo.png"), PNGS[(i + 1) % 2]);
    const sent = now();
    const deadline = sent + 5000;
    let shown;
    while (shown === undefined && loads === before && now() < deadline) {
      shown = await tab.evaluate(() => window.shown?.[0]).catch(() => undefined);
      if (shown === undefined) await sleep(5);
    }
    if (shown !== undefined) delays.push(shown - sent);
    await sleep(350);
    await tab.waitForLoadState("load");
    await stamp();
  }
  await tab.context().close();
  return { delays, loads };
}

// A build's output beside the page: 500 files in the page's folders and in others, each build
// writing all of them in a new order over about 0.6 s. Every file of a build carries its
// number; each load of the page records the numbers of its HTML, style sheet and script.
function buildTree() {
  const root = join(work, "build");
  const files = [];
  const add = (path, text) => files.push({ path, text });
  add("index.html", (n) =>
    page(`<meta name="build" content="${n}"><h1>build ${n}</h1><script src="js/app.js"></script>`, '<link rel="stylesheet" href="css/site.css">'),
  );
  add("css/site.css", (n) => `:root { --build: "${n}"; }`);
  add("js/app.js", (n) => `window.build = "${n}";`);
  // The other files beside the page's own in its folders, and in folders it never loads; or all
  // of them in folders it never loads.
  const beside = values["build-others"] === "beside";
  const folder = (name, i) => (beside ? name : `other/${name}${i % 10}`);
  for (let i = 0; i < 49; i++) add(`${beside ? "" : `other/p${i % 10}/`}p${i}.html`, (n) => page(`<p>${i} of ${n}</p>`));
  for (let i = 0; i < 49; i++) add(`${folder("css", i)}/c${i}.css`, (n) => `.c${i} { --build: "${n}"; }`);
  for (let i = 0; i < 149; i++) add(`${folder("js", i)}/chunk${i}.js`, (n) => `// chunk ${i} of ${n}`);
  for (let i = 0; i < 100; i++) add(`img/i${i}.svg`, (n) => `<svg xmlns="http://www.w3.org/2000/svg"><!-- ${n} --></svg>`);
  for (let i = 0; i < 150; i++) add(`pages/s${i % 15}/q${i}.html`, (n) => page(`<p>${i} of ${n}</p>`));
  for (const file of files) mkdirSync(dirname(join(root, file.path)), { recursive: true });
  return { root, files };
}

// A small fixed generator, so that every run writes the same orders.
function shuffled(list, seed) {
  const out = [...list];
  let state = seed;
  for (let i = out.length - 1; i > 0; i--) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    const j = state % (i + 1);
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

async function writeBuild(tree, n, seed) {
  const order = shuffled(tree.files, seed);
  // 50 steps of 10 files, 12 ms apart.
  for (let step = 0; step < 50; step++) {
    for (const file of order.slice(step * 10, step * 10 + 10)) writeFileSync(join(tree.root, file.path), file.text(n));
    await sleep(12);
  }
}

async function buildReloads(browser, url, tree) {
  const context = await browser.newContext();
  await context.addInitScript(() =>
    window.addEventListener("load", () => {
      const seen = JSON.parse(sessionStorage.getItem("loads") || "[]");
      seen.push([
        document.querySelector('meta[name="build"]')?.content,
        getComputedStyle(document.documentElement).getPropertyValue("--build").trim().replace(/"/g, ""),
        String(window.build),
      ]);
      sessionStorage.setItem("loads", JSON.stringify(seen));
    }),
  );
  const tab = await context.newPage();
  const streaming = tab.waitForResponse((r) => r.url().endsWith("/.tessary/events"));
  await tab.goto(url + "/");
  await streaming;
  await sleep(300);
  const bursts = [];
  for (let b = 1; b <= Number(values.builds); b++) {
    await tab.evaluate(() => sessionStorage.setItem("loads", "[]"));
    await writeBuild(tree, b, b);
    await sleep(2500);
    const loads = await tab.evaluate(() => JSON.parse(sessionStorage.getItem("loads") || "[]"));
    const whole = (load) => load.every((v) => v === String(b));
    bursts.push({
      reloads: loads.length,
      mixed: loads.filter((load) => !whole(load)).length,
      clean: loads.length === 1 && whole(loads[0]),
    });
  }
  await context.close();
  return bursts;
}

// A site beside a node_modules of 100,000 files in 2,000 packages.
function bigTree() {
  const root = join(work, "tree");
  for (let p = 0; p < 2000; p++) {
    const dir = join(root, "node_modules", `pkg${p}`, "lib");
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < 50; f++) writeFileSync(join(dir, `f${f}.js`), "");
  }
  mkdirSync(join(root, "css"));
  mkdirSync(join(root, "img"));
  writeFileSync(join(root, "css", "site.css"), "h1 { color: red; }");
  writeFileSync(join(root, "img", "dot.svg"), '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>');
  writeFileSync(
    join(root, "index.html"),
    page(
      '<h1>tree</h1><img src="img/dot.svg" alt=""><script src="node_modules/pkg7/lib/f3.js"></script>',
      '<link rel="stylesheet" href="css/site.css">',
    ),
  );
  return { root, pageFolders: 4 };  // /, css/, img/, node_modules/pkg7/lib/
}

async function main() {
  const site = join(work, "site");
  mkdirSync(site);
  writeFileSync(join(site, "style.css"), "h1 { color: red; }");
  writeFileSync(join(site, "index.html"), page("<h1>bench</h1>", '<link rel="stylesheet" href="style.css">'));
  const browser = await chromium.launch({ executablePath: values.chromium, headless: true, args: ["--no-sandbox"] });
  const rows = [];
  const parts = new Set(values.parts.split(","));
  try {
    if (parts.has("events")) {
      const live = await serve(site, true);
      const delays = await eventTimes(browser, live.url, site);
      const { started, painted } = await paintTimes(browser, live.url, site);
      await stop(live);
      for (const [how, list] of Object.entries(delays))
        rows.push([`${how} → event (ms)`, quantile(list, 0.5), quantile(list, 0.99), "≤ 100 / ≤ 200"]);
      rows.push(["change → reload begins (ms)", quantile(started, 0.5), quantile(started, 0.99), ""]);
      rows.push(["change → reloaded page painted (ms)", quantile(painted, 0.5), quantile(painted, 0.99), "≤ 300"]);
    }

    if (parts.has("images")) {
      const live = await serve(site, true);
      const images = await imageTimes(browser, live.url, site);
      await stop(live);
      rows.push([
        "image change → new image shown in place (ms)",
        images.delays.length ? quantile(images.delays, 0.5) : "—",
        images.delays.length ? quantile(images.delays, 0.99) : "—",
        `reloads: ${images.loads} of ${values.images} changes (0)`,
      ]);
    }

    if (parts.has("builds")) {
      const tree = buildTree();
      for (const file of tree.files) writeFileSync(join(tree.root, file.path), file.text(0));
      const live = await serve(tree.root, true);
      const bursts = await buildReloads(browser, live.url, tree);
      await stop(live);
      const reloads = bursts.map((b) => b.reloads);
      const clean = bursts.filter((b) => b.clean).length;
      const mixed = bursts.reduce((sum, b) => sum + b.mixed, 0);
      rows.push([
        `build of 500 files over 0.6 s (others ${values["build-others"]}): reloads per build`,
        quantile(reloads, 0.5),
        Math.max(...reloads),
        `one reload, to the finished build: ${clean} of ${bursts.length} (all); mixed loads: ${mixed} (0)`,
      ]);
    }

    if (parts.has("starts")) {
      const big = bigTree();
      const times = { plain: [], live: [] };
      for (let i = 0; i < Number(values.starts); i++)
        for (const kind of i % 2 ? ["live", "plain"] : ["plain", "live"]) {
          const server = await serve(big.root, kind === "live");
          times[kind].push(server.ms);
          await stop(server);
        }
      const plainStart = quantile(times.plain, 0.5);
      const liveStart = quantile(times.live, 0.5);
      rows.push(["start, 100,000 files, plain (ms)", plainStart, quantile(times.plain, 0.99), ""]);
      rows.push(["start, 100,000 files, live (ms)", liveStart, quantile(times.live, 0.99), `live ÷ plain ${(liveStart / plainStart).toFixed(2)} (≤ 1.10)`]);

      // On the pool road, which keeps no file open between requests: the hot files' own watches
      // would be counted too.
      const server = await serve(big.root, true, { ...process.env, TESSARY_FILE_STEP: "pool" });
      const tab = await (await browser.newContext()).newPage();
      await tab.goto(server.url + "/");
      await sleep(300);
      rows.push(["watches after one page", watches(server.proc.pid), "", `≤ ${big.pageFolders} folders`]);
      await tab.context().close();
      await stop(server);
    }
  } finally {
    await browser.close();
    rmSync(work, { recursive: true, force: true });
  }
  const format = (v) => (typeof v === "number" ? (Number.isInteger(v) ? String(v) : v.toFixed(1)) : v);
  console.log("| measure | median | p99 | goal |");
  console.log("|---|---|---|---|");
  for (const [name, a, b, goal] of rows) console.log(`| ${name} | ${format(a)} | ${format(b)} | ${goal} |`);
}

await main();
