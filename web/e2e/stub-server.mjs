// A stand-in for `tessary-serve --ui` while that mode is being built: serves web/dist and the
// page's HTTP API on 127.0.0.1, starting real (loopback-only) static servers for previews.
// It prints its page URL on standard output, like the real server. Development use only.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { basename, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const dist = fileURLToPath(new URL("../dist/", import.meta.url));
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".txt": "text/plain; charset=utf-8" };
const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const previews = [];
let nextId = 1;

function json(res, status, body) {
  res.writeHead(status, { "content-type": "application/json", "cache-control": "no-store" });
  res.end(JSON.stringify(body));
}
const fail = (res, status, code, message) => json(res, status, { error: { code, message } });

async function sendFile(res, file, headers = {}) {
  try {
    const body = await readFile(file);
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-store", "x-content-type-options": "nosniff", ...headers });
    res.end(body);
  } catch {
    res.writeHead(404, { "content-type": "text/plain" });
    res.end("Not Found");
  }
}

function serveFolder(folder) {
  return createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (path.split("/").some((part) => part.startsWith("."))) return sendFile(res, "/nonexistent");
    void sendFile(res, join(folder, path.endsWith("/") ? path + "index.html" : path));
  });
}

function view(p) {
  const { server: _server, ...rest } = p;
  return rest;
}

async function start(body) {
  const { path, scope } = body ?? {};
  if (typeof path !== "string" || (scope !== "local" && scope !== "lan")) return [400, { error: { code: "BAD_REQUEST", message: "请求格式不正确。" } }];
  if (!path.startsWith("/")) return [400, { error: { code: "INVALID_FOLDER", message: "请输入本机目录的完整路径。" } }];
  const info = await stat(path).catch(() => null);
  if (!info?.isDirectory()) return [400, { error: { code: "INVALID_FOLDER", message: "目录不存在或无法读取，请重新选择。" } }];
  const found = previews.find((p) => p.path === path);
  if (found && found.scope !== scope) return [409, { error: { code: "SCOPE_CONFLICT", message: "这个目录已在预览，请先停止后再更改访问范围。" } }];
  if (found) return [200, { preview: view(found) }];
  const server = serveFolder(path);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  const loopback = `http://127.0.0.1:${port}/`;
  // The network address is a documentation address: shown, never contacted.
  const urls = scope === "lan" ? [`http://192.0.2.10:${port}/`, loopback] : [loopback];
  const preview = { id: `preview-${nextId++}`, name: basename(path), path, port, urls, scope, startedAt: new Date().toISOString(), server };
  previews.unshift(preview);
  return [200, { preview: view(preview) }];
}

async function readBody(req) {
  let text = "";
  for await (const chunk of req) text += chunk;
  return text;
}

const ui = createServer(async (req, res) => {
  const url = new URL(req.url, "http://x");
  if (!url.pathname.startsWith("/api/")) {
    const file = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    return sendFile(res, join(dist, normalize(file)), { "content-security-policy": CSP });
  }
  if (req.headers["x-tessary"] !== "1") return fail(res, 403, "FORBIDDEN", "此页面不能管理本机预览。");
  if (req.method === "GET" && url.pathname === "/api/state") {
    return json(res, 200, { previews: previews.map(view), version: "0.1.2", folderPickerAvailable: false });
  }
  if (req.method === "POST" && url.pathname === "/api/previews") {
    let body;
    try {
      body = JSON.parse(await readBody(req));
    } catch {
      return fail(res, 400, "BAD_REQUEST", "请求格式不正确。");
    }
    const [status, answer] = await start(body);
    return json(res, status, answer);
  }
  if (req.method === "POST" && url.pathname === "/api/pick-folder") {
    return fail(res, 400, "PICKER_FAILED", "无法打开文件夹选择器，请重试或输入目录路径。");
  }
  if (req.method === "DELETE" && url.pathname.startsWith("/api/previews/")) {
    const id = decodeURIComponent(url.pathname.slice("/api/previews/".length));
    const at = previews.findIndex((p) => p.id === id);
    if (at < 0) return fail(res, 404, "PREVIEW_NOT_FOUND", "预览已经停止，请刷新列表。");
    const [gone] = previews.splice(at, 1);
    gone.server.closeAllConnections();
    await new Promise((resolve) => gone.server.close(resolve));
    return json(res, 200, { ok: true });
  }
  return fail(res, 404, "NOT_FOUND", "操作未完成，请重试。");
});

ui.listen(0, "127.0.0.1", () => {
  process.stdout.write(`http://127.0.0.1:${ui.address().port}/\n`);
});

const quit = () => {
  for (const p of previews) p.server.close();
  ui.close();
  process.exit(0);
};
process.on("SIGINT", quit);
process.on("SIGTERM", quit);
