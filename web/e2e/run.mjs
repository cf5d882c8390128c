// End-to-end run of the page in Debian's Chromium against `tessary-serve --ui` on a fixture
// folder. Screenshots go to --artifacts, outside the repository.
import { spawnSync } from "node:child_process";
import { X509Certificate } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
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
    artifacts: { type: "string", default: join(tmpdir(), "tessary-e2e-artifacts") },
    chromium: { type: "string", default: "/usr/bin/chromium" },
  },
});

const SCREEN_WIDE = { width: 1180, height: 780 };
const SCREEN_NARROW = { width: 390, height: 800 };
let server;
let browser;
let page;
let pageUrl;
const fixture = mkdtempSync(join(tmpdir(), "tessary-e2e-"));
const siteA = join(fixture, "site-a");
const siteB = join(fixture, "site-b");
const siteC = join(fixture, "site-c");

async function shoot(name, scheme, size) {
  await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
  await page.setViewportSize(size);
  await page.waitForTimeout(100);
  await page.screenshot({ path: join(values.artifacts, `${name}-${scheme}-${size.width}x${size.height}.png`) });
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Serious and critical WCAG A/AA findings of axe-core on what the page shows right now.
async function accessibilityProblems() {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

function rowOf(name) {
  return page.getByRole("row").filter({ has: page.getByText(name, { exact: true }) });
}

before(async () => {
  mkdirSync(values.artifacts, { recursive: true });
  mkdirSync(siteA);
  mkdirSync(siteB);
  mkdirSync(siteC);
  writeFileSync(join(siteA, "index.html"), "<!doctype html><title>Site A</title><h1>Hello from site A</h1>");
  writeFileSync(join(siteB, "index.html"), "<!doctype html><title>Site B</title><p>site B</p>");
  writeFileSync(join(siteC, "index.html"), "<!doctype html><title>Site C</title><p>site C</p>");
  // The certificate authority of https previews is made in the fixture, never in the user's own folder.
  const started = await startServer(values.server, ["--ui"], { ...process.env, XDG_DATA_HOME: join(fixture, "data") });
  server = started.server;
  pageUrl = started.line;
  assert.match(pageUrl, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/);
  browser = await chromium.launch({ executablePath: values.chromium, headless: true, args: ["--no-sandbox"] });
  const context = await browser.newContext({ viewport: SCREEN_WIDE, locale: "zh-CN" });
  page = await context.newPage();
  page.on("console", (msg) => msg.type() === "error" && console.log("page console:", msg.text()));
});

after(async () => {
  await browser?.close();
  await stopServer(server);
  rmSync(fixture, { recursive: true, force: true });
});

// The line of the server's refusal, as its API says it to a request without the secret.
async function refusalLine(context) {
  const api = await context.request.get(new URL("/api/state", pageUrl).href, { headers: { "x-tessary": "1" } });
  assert.equal(api.status(), 403);
  const line = (await api.json()).error.message;
  assert.match(line, /终端/);
  return line;
}

// What a tab shows once its page has drawn: the refusal line alone, or the screen.
async function shownText(tab) {
  await tab.locator("#root > *").first().waitFor();
  return (await tab.locator("body").innerText()).trim();
}

test("without the printed address the page shows the refusal line and its API refuses", async () => {
  const stranger = await browser.newContext();
  const line = await refusalLine(stranger);
  const tab = await stranger.newPage();
  await tab.goto(new URL("/", pageUrl).href);
  assert.equal(await shownText(tab), line);
  // A wrong secret in the address is refused by the server itself.
  const wrong = await tab.goto(pageUrl.replace(/token=[0-9a-f]/, "token=x"));
  assert.equal(wrong.status(), 403);
  assert.equal((await wrong.text()).trim(), line);
  await stranger.close();
});

test("the page loads in browser mode and shows the empty state", async () => {
  const violations = [];
  page.on("console", (msg) => /Content Security Policy/.test(msg.text()) && violations.push(msg.text()));
  await page.goto(pageUrl);
  // The secret left the address bar for the tab's own storage; no cookie holds it.
  assert.equal(page.url(), new URL("/", pageUrl).href);
  assert.deepEqual(await page.context().cookies(), []);
  assert.equal(await page.title(), "Tessary · tessary");
  assert.equal(await page.getAttribute("html", "lang"), "zh-CN");
  await page.getByText("暂无预览").waitFor();
  assert.ok(await page.getByRole("heading", { name: "Tessary" }).isVisible());
  assert.ok(await page.getByText("关闭网页不会停止预览。").isVisible());
  assert.equal(await page.getByRole("button", { name: "检查更新" }).count(), 0);
  const background = await page.evaluate(() => getComputedStyle(document.querySelector(".toolbar")).backgroundColor);
  assert.equal(background, "rgb(247, 247, 247)", "the style sheet is applied");
  assert.deepEqual(violations, []);
  // Exactly one script module and one style sheet, both from /assets/, nothing inline.
  const scripts = await page
    .locator("script")
    .evaluateAll((els) => els.map((e) => [e.type, e.getAttribute("src"), e.textContent]));
  assert.equal(scripts.length, 1);
  assert.equal(scripts[0][0], "module");
  assert.match(scripts[0][1], /^\/assets\/[^/]+\.js$/);
  assert.equal(scripts[0][2], "");
  const sheets = await page
    .locator('link[rel="stylesheet"], style')
    .evaluateAll((els) => els.map((e) => e.getAttribute("href")));
  assert.equal(sheets.length, 1);
  assert.match(sheets[0], /^\/assets\/[^/]+\.css$/);
  const icon = await page.request.get(new URL("/icon.svg", pageUrl).href);
  assert.equal(icon.status(), 200);
  assert.match(await icon.text(), /<svg[^>]+width="40"[^>]+height="40"/);
  assert.deepEqual(await accessibilityProblems(), []);
  await shoot("empty", "light", SCREEN_WIDE);
});

test("the add dialog shows a relative path and a missing folder as errors and stays open", async () => {
  await page.getByRole("button", { name: "添加预览" }).click();
  const dialog = page.getByRole("dialog", { name: "添加预览" });
  const input = dialog.getByRole("textbox", { name: "文件夹" });
  assert.ok(await input.evaluate((el) => el === document.activeElement));
  assert.ok(await dialog.getByText("无法打开系统选择器，请输入这台电脑上的目录。").isVisible());
  await input.fill("docs/site");
  await input.press("Enter");
  await dialog.getByRole("alert").getByText("请输入本机目录的完整路径。").waitFor();
  await input.fill(join(fixture, "missing"));
  await dialog.getByRole("button", { name: "启动预览" }).click();
  await dialog.getByRole("alert").getByText("目录不存在或无法读取，请重新选择。").waitFor();
  assert.equal(await input.inputValue(), join(fixture, "missing"));
  assert.deepEqual(await accessibilityProblems(), []);
  await shoot("add-error", "light", SCREEN_WIDE);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  // Focus goes back to the button that opened the dialog, now that the page behind is live again.
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "添加预览");
});

test("a local and a lan preview started by typing their paths appear as rows", async () => {
  for (const [path, scope] of [
    [siteA, "仅本机"],
    [siteB, "同一局域网"],
  ]) {
    await page.getByRole("button", { name: "添加预览" }).click();
    const dialog = page.getByRole("dialog", { name: "添加预览" });
    await dialog.getByRole("textbox", { name: "文件夹" }).fill(path);
    await dialog.getByText(scope, { exact: true }).click();
    await dialog.getByRole("button", { name: "启动预览" }).click();
    await dialog.waitFor({ state: "detached" });
  }
  await page.locator(".notice", { hasText: "已启动 site-b" }).waitFor();
  const names = await page.locator(".folder-name").allTextContents();
  assert.deepEqual(names, ["site-b", "site-a"]);
  assert.ok(await rowOf("site-a").getByText("仅本机").isVisible());
  assert.ok(await rowOf("site-b").getByText("局域网", { exact: true }).isVisible());
  await page.locator(".notice").waitFor({ state: "detached", timeout: 5000 });
});

test("the address dialog shows a QR code that reads back as the address", async () => {
  await rowOf("site-b").getByRole("button", { name: "查看 site-b 的二维码" }).click();
  const dialog = page.getByRole("dialog", { name: "访问地址" });
  const qr = dialog.locator(".qr-box");
  await qr.waitFor();
  const box = await qr.boundingBox();
  assert.deepEqual([box.width, box.height], [240, 240]);
  const selected =
    (await dialog.locator("select").count()) > 0
      ? await dialog.locator("select").inputValue()
      : await dialog.locator(".address-single").textContent();
  const png = join(values.artifacts, "qr.png");
  await qr.screenshot({ path: png });
  // zbarimg (Debian's zbar-tools) reads the symbol as a phone would.
  const zbar = spawnSync("zbarimg", ["-q", "--raw", png], { encoding: "utf8" });
  assert.ifError(zbar.error);
  assert.equal(zbar.stdout.trim(), selected);
  assert.deepEqual(await accessibilityProblems(), []);
  await shoot("address", "light", SCREEN_WIDE);
  await shoot("address", "dark", SCREEN_NARROW);
  await page.setViewportSize(SCREEN_WIDE);
  await dialog.getByRole("button", { name: "关闭" }).last().click();
  await dialog.waitFor({ state: "detached" });
});

// What a phone reads from the screen: the QR code as zbarimg (Debian's zbar-tools) decodes it.
function readQr(locator, name) {
  const png = join(values.artifacts, name);
  return locator.screenshot({ path: png }).then(() => {
    const zbar = spawnSync("zbarimg", ["-q", "--raw", png], { encoding: "utf8" });
    assert.ifError(zbar.error);
    return zbar.stdout.trim();
  });
}

test("an https preview shows how a phone installs the certificate, whose fingerprint the download matches", async () => {
  await page.getByRole("button", { name: "添加预览" }).click();
  const add = page.getByRole("dialog", { name: "添加预览" });
  await add.getByRole("textbox", { name: "文件夹" }).fill(siteC);
  await add.getByText("同一局域网", { exact: true }).click();
  await add.getByRole("checkbox", { name: "安全连接（HTTPS）" }).check();
  await add.getByRole("button", { name: "启动预览" }).click();
  await add.waitFor({ state: "detached" });
  assert.ok(await rowOf("site-c").getByText("HTTPS", { exact: true }).isVisible());

  await rowOf("site-c").getByRole("button", { name: "查看 site-c 的二维码" }).click();
  const dialog = page.getByRole("dialog", { name: "访问地址" });
  const codes = dialog.locator(".qr-box");
  await codes.nth(1).waitFor();
  const address = await readQr(codes.nth(0), "qr-https.png");
  assert.match(address, /^https:\/\/10\.203\.0\.2:\d+\/$/);
  const download = await readQr(codes.nth(1), "qr-ca.png");
  assert.equal(download, address.replace(/^https:/, "http:") + ".tessary/ca.crt");
  // The download is not protected: what it brings must have the fingerprint shown beside it.
  const body = Buffer.from(await (await fetch(download)).arrayBuffer());
  const shown = (await dialog.locator(".fingerprint span").allTextContents()).join(" ").replaceAll(" ", ":");
  assert.equal(new X509Certificate(body).fingerprint256, shown);
  assert.deepEqual(await accessibilityProblems(), []);
  await shoot("address-https", "light", SCREEN_WIDE);
  await shoot("address-https", "dark", SCREEN_NARROW);
  await page.setViewportSize(SCREEN_WIDE);
  await dialog.getByRole("button", { name: "关闭" }).last().click();
  await dialog.waitFor({ state: "detached" });
  await rowOf("site-c").getByRole("button", { name: "停止 site-c" }).click();
  await rowOf("site-c").waitFor({ state: "detached" });
});

test("the list reads well in both schemes and sizes", async () => {
  for (const scheme of ["light", "dark"]) {
    for (const size of [SCREEN_WIDE, SCREEN_NARROW]) {
      await shoot("list", scheme, size);
      assert.deepEqual(await accessibilityProblems(), [], `${scheme} ${size.width}`);
    }
  }
  await page.emulateMedia({ colorScheme: "light" });
  await page.setViewportSize(SCREEN_WIDE);
});

test("a hovered row and an error notice read well in both schemes", async () => {
  // The stop's answer is a refusal, as when the preview has ended behind the page's back.
  const refuse = (route) =>
    route.request().method() === "DELETE"
      ? route.fulfill({
          status: 404,
          contentType: "application/json",
          body: JSON.stringify({ error: { code: "PREVIEW_NOT_FOUND", message: "预览已经停止，请刷新列表。" } }),
        })
      : route.continue();
  await page.route("**/api/previews/**", refuse);
  await rowOf("site-a").getByRole("button", { name: "停止 site-a" }).click();
  await page.getByText("预览已经停止，请刷新列表。").waitFor();
  await page.unroute("**/api/previews/**", refuse);
  await rowOf("site-b").hover();
  for (const scheme of ["light", "dark"]) {
    await shoot("hover-error", scheme, SCREEN_WIDE);
    assert.deepEqual(await accessibilityProblems(), [], scheme);
  }
  await page.emulateMedia({ colorScheme: "light" });
  await page.mouse.move(0, 0);
});

test("the local preview's address opens in a new tab and serves the folder", async () => {
  const link = rowOf("site-a").getByRole("link", { name: /^http:\/\/127\.0\.0\.1:\d+\/$/ });
  const [tab] = await Promise.all([page.context().waitForEvent("page"), link.click()]);
  await tab.waitForLoadState();
  assert.equal(await tab.locator("h1").textContent(), "Hello from site A");
  assert.equal(await tab.evaluate(() => window.opener), null);
  await tab.close();
});

test("stopping both previews leaves the empty state", async () => {
  for (const name of ["site-a", "site-b"]) {
    await page.getByRole("button", { name: `停止 ${name}` }).click();
    await rowOf(name).waitFor({ state: "detached" });
  }
  await page.getByText("暂无预览").waitFor();
  for (const scheme of ["light", "dark"]) await shoot("empty", scheme, SCREEN_NARROW);
});

test("a preview started with 自动刷新 shows the tag, and its page refreshes after a save", async () => {
  await page.getByRole("button", { name: "添加预览" }).click();
  const dialog = page.getByRole("dialog", { name: "添加预览" });
  await dialog.getByRole("textbox", { name: "文件夹" }).fill(siteA);
  const live = dialog.getByRole("checkbox", { name: "自动刷新" });
  assert.equal(await live.isChecked(), false);
  assert.ok(await dialog.getByText("保存文件后，打开此预览的浏览器和手机会自动刷新。").isVisible());
  await live.check();
  assert.deepEqual(await accessibilityProblems(), []);
  await shoot("add-live", "light", SCREEN_WIDE);
  await dialog.getByRole("button", { name: "启动预览" }).click();
  await dialog.waitFor({ state: "detached" });
  await rowOf("site-a").getByText("自动刷新", { exact: true }).waitFor();
  await shoot("list-live", "light", SCREEN_WIDE);

  const address = await rowOf("site-a")
    .getByRole("link", { name: /^http:\/\/127\.0\.0\.1:\d+\/$/ })
    .textContent();
  const tab = await page.context().newPage();
  const streaming = tab.waitForResponse((r) => r.url().endsWith("/.tessary/events"));
  await tab.goto(address);
  await streaming;
  await tab.waitForTimeout(150);
  writeFileSync(join(siteA, "index.html"), "<!doctype html><title>Site A</title><h1>Saved again</h1>");
  await tab.locator("h1", { hasText: "Saved again" }).waitFor({ timeout: 5000 });
  await tab.close();
  await page.getByRole("button", { name: "停止 site-a" }).click();
  await page.getByText("暂无预览").waitFor();
});

// A plain HTTP server on another port of 127.0.0.1, as another local account may run one: it
// remembers the head of every request it is sent. Its page loads an image and fetches with
// credentials, so that subrequests are seen too; /hop, opened as http://localhost:PORT (another
// site), links back to it.
async function otherServer() {
  const heads = [];
  const server = createServer((request, response) => {
    heads.push({ path: request.url, headers: request.rawHeaders });
    if (request.url === "/pixel" || request.url === "/fetched") return response.writeHead(204).end();
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    if (request.url === "/hop") return response.end(`<a id="go" href="${server.origin}/landed">go</a>`);
    response.end(
      '<!doctype html><title>other</title><img src="/pixel" alt="">' +
        '<script>fetch("/fetched", { credentials: "include" }).then(() => (document.title = "seen"))</script>',
    );
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  server.origin = `http://127.0.0.1:${server.address().port}`;
  return { server, heads };
}

// "添加预览" waits for the list, so it is enabled once the page has read it through the API.
function listLoaded(tab) {
  return tab.getByRole("button", { name: "添加预览", disabled: false }).waitFor();
}

test("another server on 127.0.0.1 never receives the secret, visited directly or by navigation", async () => {
  const secret = new URL(pageUrl).searchParams.get("token");
  const { server, heads } = await otherServer();
  const context = page.context();
  try {
    const owner = await context.newPage();
    await owner.goto(pageUrl);
    await listLoaded(owner);

    const tab = await context.newPage();
    const seen = () => tab.waitForFunction(() => document.title === "seen");
    await tab.goto(`${server.origin}/`);
    await seen();
    // From a page of another site, by a click.
    await tab.goto(`http://localhost:${server.address().port}/hop`);
    await Promise.all([tab.waitForURL(`${server.origin}/landed`), tab.click("#go")]);
    await seen();
    // From the management page itself, and back: the page works again.
    await owner.evaluate((address) => (window.location.href = address), `${server.origin}/from-page`);
    await owner.waitForURL(`${server.origin}/from-page`);
    await owner.waitForFunction(() => document.title === "seen");
    await owner.goBack();
    await listLoaded(owner);
    await tab.close();
    await owner.close();

    const paths = new Set(heads.map((head) => head.path));
    for (const path of ["/", "/pixel", "/fetched", "/hop", "/landed", "/from-page"]) assert.ok(paths.has(path), path);
    for (const { path, headers } of heads) {
      for (let i = 0; i < headers.length; i += 2) {
        assert.ok(!headers[i + 1].includes(secret), `${path}: ${headers[i]} carries the secret`);
        assert.notEqual(headers[i].toLowerCase(), "x-tessary", path);
      }
    }
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }
});

test("a new tab on the page's address without the secret shows the refusal line", async () => {
  const line = await refusalLine(page.context());
  const tab = await page.context().newPage();
  await tab.goto(new URL("/", pageUrl).href);
  assert.equal(await shownText(tab), line);
  await tab.close();
});

test("a reload of the same tab keeps the page working, with no cookie in the browser", async () => {
  await page.context().clearCookies();
  await page.reload();
  assert.equal(page.url(), new URL("/", pageUrl).href);
  await page.getByText("暂无预览").waitFor({ timeout: 5000 });
  await page.getByRole("button", { name: "添加预览" }).click();
  const dialog = page.getByRole("dialog", { name: "添加预览" });
  await dialog.getByRole("textbox", { name: "文件夹" }).fill(siteB);
  await dialog.getByRole("button", { name: "启动预览" }).click();
  await rowOf("site-b").waitFor();
  await page.getByRole("button", { name: "停止 site-b" }).click();
  await page.getByText("暂无预览").waitFor();
});
