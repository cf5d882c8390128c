// https previews in Debian's Chromium, which trusts only the preview's certificate authority
// (through an NSS database in the test's own HOME), in a network namespace of the test's own
// with a private address on its loopback: the network URL is a secure context whose service
// worker registers, and a leaf for public names signed with the authority's own key is refused.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { startServer, stopServer } from "./server.mjs";

const ADDRESS = "10.77.0.1";
// CTest's code for a test that cannot run here.
const SKIPPED = 77;

// Everything runs again inside a network namespace of its own: no byte leaves this machine, and
// the private address exists only there.
if (!process.env.TESSARY_OWN_NETWORK) {
  const inside = spawnSync("unshare", ["-n", "--", process.execPath, ...process.argv.slice(1)], {
    stdio: "inherit",
    env: { ...process.env, TESSARY_OWN_NETWORK: "1" },
  });
  if (inside.error || inside.status === 1) {
    const probe = spawnSync("unshare", ["-n", "true"]);
    if (probe.status !== 0) {
      console.log("skipped: this process cannot make a network namespace of its own");
      process.exit(SKIPPED);
    }
  }
  process.exit(inside.status ?? 1);
}
execFileSync("ip", ["link", "set", "lo", "up"]);
execFileSync("ip", ["addr", "add", `${ADDRESS}/32`, "dev", "lo"]);

const { values } = parseArgs({
  options: {
    server: { type: "string", default: new URL("../../build/bin/tessary-serve", import.meta.url).pathname },
    chromium: { type: "string", default: "/usr/bin/chromium" },
  },
});

const home = mkdtempSync(join(tmpdir(), "tessary-https-e2e-"));
const site = join(home, "site");
const authority = join(home, ".local", "share", "tessary");
const nss = `sql:${join(home, ".pki", "nssdb")}`;
const env = { ...process.env, HOME: home };
delete env.XDG_DATA_HOME;
let server;
let url;
let browser;
const others = [];

const quiet = { stdio: ["ignore", "ignore", "inherit"] };

// A leaf for `names` (an extension's subjectAltName value) signed with the authority's own key,
// served on the namespace's address; resolves with its port.
async function leafServer(names, tag) {
  const dir = join(home, tag);
  mkdirSync(dir);
  const key = join(dir, "leaf.key");
  const csr = join(dir, "leaf.csr");
  const cert = join(dir, "leaf.crt");
  const ext = join(dir, "ext.cnf");
  writeFileSync(
    ext,
    `basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=${names}\n`,
  );
  execFileSync("openssl", ["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key], quiet);
  execFileSync("openssl", ["req", "-new", "-key", key, "-subj", `/O=${tag}`, "-out", csr], quiet);
  execFileSync("openssl", [
    "x509",
    "-req",
    "-in",
    csr,
    "-CA",
    join(authority, "ca.crt"),
    "-CAkey",
    join(authority, "ca.key"),
    "-CAcreateserial",
    "-days",
    "30",
    "-sha256",
    "-extfile",
    ext,
    "-out",
    cert,
  ]);
  const https = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, response) => {
    response.end(tag);
  });
  others.push(https);
  await new Promise((resolve) => https.listen(0, ADDRESS, resolve));
  return https.address().port;
}

before(async () => {
  mkdirSync(site);
  writeFileSync(join(site, "index.html"), "<!doctype html><title>home</title><p>home</p>");
  writeFileSync(join(site, "sw.js"), "self.addEventListener('fetch', () => {});");
  ({ server, line: url } = await startServer(values.server, ["--lan", "--https", "--no-qr", site], env));
  mkdirSync(join(home, ".pki", "nssdb"), { recursive: true });
  execFileSync("certutil", ["-N", "-d", nss, "--empty-password"]);
  execFileSync("certutil", ["-A", "-d", nss, "-n", "Tessary", "-t", "C,,", "-i", join(authority, "ca.crt")]);
  browser = await chromium.launch({
    executablePath: values.chromium,
    headless: true,
    args: ["--no-sandbox", `--host-resolver-rules=MAP example.com ${ADDRESS}`],
    env,
  });
});

after(async () => {
  await browser?.close();
  await stopServer(server);
  for (const https of others) https.close();
  rmSync(home, { recursive: true, force: true });
});

test("the network URL is https, a secure context, and its service worker registers", async () => {
  assert.match(url, new RegExp(`^https://${ADDRESS.replaceAll(".", "\\.")}:\\d+/$`));
  const page = await browser.newPage();
  const response = await page.goto(url);
  assert.equal(response.status(), 200);
  assert.equal(await page.evaluate(() => window.isSecureContext), true);
  const scope = await page.evaluate(async () => {
    await navigator.serviceWorker.register("/sw.js");
    const ready = await navigator.serviceWorker.ready;
    return ready.scope;
  });
  assert.equal(scope, url);
  await page.close();
});

test("plain http to the network address goes to https; the certificate answers on both", async () => {
  const plain = url.replace("https://", "http://");
  const page = await browser.newPage();
  await page.goto(`${plain}index.html`);
  assert.equal(page.url(), `${url}index.html`);
  const certificate = await page.evaluate(async (at) => (await fetch(at)).text(), `${url}.tessary/ca.crt`);
  assert.equal(certificate, readFileSync(join(authority, "ca.crt"), "utf8"));
  await page.close();
});

test("the authority's own key signs nothing the browser takes outside its names", async () => {
  const page = await browser.newPage();
  // A leaf within the names is taken: the trust itself works for any leaf of the authority.
  const allowed = await leafServer(`IP:${ADDRESS}`, "allowed");
  await page.goto(`https://${ADDRESS}:${allowed}/`);
  assert.equal(await page.textContent("body"), "allowed");
  // A public name (and a public address) from the same key is refused.
  const forged = await leafServer("DNS:example.com,IP:8.8.8.8", "forged");
  await assert.rejects(page.goto(`https://example.com:${forged}/`), /net::ERR_CERT_INVALID/);
  await page.close();
});
