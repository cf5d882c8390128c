import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateView } from "../../lib/types";
import { FakeNative, preview } from "../../test/fakeNative";
import { advance } from "../../test/screen";
import { MainScreen } from "../../app/MainScreen";
import { deriveUpdate, formatBytes } from "./updateModel";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const base: UpdateView = {
  phase: "idle",
  currentVersion: "0.1.2",
  version: null,
  notes: null,
  downloaded: 0,
  total: null,
  message: null,
};
const view = (patch: Partial<UpdateView>): UpdateView => ({ ...base, ...patch });
const offered = { version: "0.2.0", notes: "修复问题\n更快的启动" };

async function openUpdates(native: FakeNative) {
  render(<MainScreen api={native.api()} />);
  await advance();
  const opener = screen.getByRole("button", { name: "检查更新" });
  opener.focus();
  fireEvent.click(opener);
  // Let the opening check answer and be drawn, as it is long before the first poll.
  await advance();
  return screen.getByRole("dialog", { name: "应用更新" });
}

const status = (dialog: HTMLElement) => within(dialog).getByRole("status");
const primary = (dialog: HTMLElement) => within(dialog).getAllByRole("button").at(-1)!;

describe("update dialog", () => {
  it("checks at once on opening and ends up to date with 重新检查", async () => {
    const native = new FakeNative();
    const check = native.hold("update_check");
    native.on("update_state", () => view({ phase: "checking" }));
    const dialog = await openUpdates(native);
    expect(status(dialog)).toHaveTextContent("正在检查更新");
    expect(status(dialog).querySelector(".spinner")).not.toBeNull();
    expect(primary(dialog)).toHaveTextContent("检查中…");
    expect(primary(dialog)).toBeDisabled();
    expect(within(dialog).getByText("0.1.2")).toBeInTheDocument();

    check.resolve(view({ phase: "upToDate" }));
    await advance();
    expect(status(dialog)).toHaveTextContent("当前已是最新版本");
    expect(status(dialog).querySelector(".spinner")).toBeNull();
    expect(primary(dialog)).toHaveTextContent("重新检查");
    expect(primary(dialog)).toBeEnabled();
    expect(native.count("update_check")).toBe(1);
  });

  it("shows an available update but blocks installing while previews run", async () => {
    const native = new FakeNative([preview(1), preview(2)]);
    native.on("update_check", () => view({ phase: "available", ...offered }));
    const dialog = await openUpdates(native);
    await advance();
    expect(status(dialog)).toHaveTextContent("发现可用更新");
    expect(within(dialog).getByText("可用版本").nextSibling).toHaveTextContent("0.2.0");
    expect(within(dialog).getByRole("region", { name: "更新说明" })).toHaveTextContent("修复问题 更快的启动", {
      normalizeWhitespace: true,
    });
    expect(within(dialog).getByText("请先停止所有预览，再更新应用。")).toBeInTheDocument();
    expect(primary(dialog)).toHaveTextContent("更新并重启");
    expect(primary(dialog)).toBeDisabled();
  });

  it("installs, polls every 750 ms, shows progress and cannot be closed meanwhile", async () => {
    const native = new FakeNative();
    native.on("update_check", () => view({ phase: "available", ...offered }));
    const dialog = await openUpdates(native);
    await advance();
    const install = native.hold("update_install");
    let progress = view({ phase: "downloading", ...offered, downloaded: 3 * 1024 * 1024, total: 10 * 1024 * 1024 });
    native.on("update_state", () => progress);
    fireEvent.click(primary(dialog));
    expect(status(dialog)).toHaveTextContent("正在准备更新");
    expect(primary(dialog)).toHaveTextContent("准备中…");

    await advance(750);
    expect(native.count("update_state")).toBe(1);
    expect(status(dialog)).toHaveTextContent("正在下载更新");
    expect(primary(dialog)).toHaveTextContent("下载中…");
    expect(within(dialog).getByText("已下载 3.0 MB / 10.0 MB · 30%")).toBeInTheDocument();
    expect(within(dialog).getByRole("progressbar", { name: "更新下载进度" })).toHaveAttribute(
      "value",
      String(3 * 1024 * 1024),
    );

    fireEvent.click(within(dialog).getAllByRole("button", { name: "关闭" })[1]);
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.mouseDown(dialog.parentElement!);
    expect(screen.getByRole("dialog", { name: "应用更新" })).toBeInTheDocument();
    expect(
      within(dialog)
        .getAllByRole("button", { name: "关闭" })
        .every((b) => (b as HTMLButtonElement).disabled),
    ).toBe(true);

    progress = view({ phase: "downloading", ...offered, downloaded: 3 * 1024 * 1024, total: null });
    await advance(750);
    expect(within(dialog).getByText("已下载 3.0 MB")).toBeInTheDocument();
    expect(within(dialog).queryByRole("progressbar")).toBeNull();

    // The poll that overlaps the end of the request must not overwrite the request's answer.
    native.on("update_state", () => new Promise((resolve) => setTimeout(() => resolve(progress), 100)));
    await advance(750);
    install.resolve(view({ phase: "error", ...offered, message: "下载或签名验证失败，更新尚未安装，请重试。" }));
    await advance(200);
    expect(within(dialog).getByRole("alert")).toHaveTextContent("下载或签名验证失败，更新尚未安装，请重试。");
    expect(primary(dialog)).toHaveTextContent("重试");
    expect(status(dialog)).toHaveTextContent("暂时无法更新");
  });

  it("keeps a poll failure as an alert during a download, until the next request", async () => {
    const native = new FakeNative();
    native.on("update_check", () => view({ phase: "downloading", downloaded: 512 }));
    native.on("update_state", () => Promise.reject({ code: "FORBIDDEN", message: "此页面不能管理本机预览。" }));
    const dialog = await openUpdates(native);
    await advance(750);
    expect(within(dialog).getByRole("alert")).toHaveTextContent("此页面不能管理本机预览。");
    expect(status(dialog)).toHaveTextContent("正在下载更新");
    expect(primary(dialog)).toHaveTextContent("下载中…");
    native.on("update_state", () => view({ phase: "downloading", downloaded: 2048 }));
    await advance(750);
    expect(within(dialog).getByText("已下载 2.0 KB")).toBeInTheDocument();
    expect(within(dialog).getByRole("alert")).toHaveTextContent("此页面不能管理本机预览。");
  });

  it("after a failed check offers 重试, which checks again", async () => {
    const native = new FakeNative();
    native.on("update_check", () => view({ phase: "error", message: "暂时无法连接更新服务，请检查网络后重试。" }));
    const dialog = await openUpdates(native);
    await advance();
    expect(status(dialog)).toHaveTextContent("暂时无法更新");
    expect(within(dialog).getByRole("alert")).toHaveTextContent("暂时无法连接更新服务，请检查网络后重试。");
    native.on("update_check", () => view({ phase: "upToDate" }));
    fireEvent.click(primary(dialog));
    await advance();
    expect(native.count("update_check")).toBe(2);
    expect(status(dialog)).toHaveTextContent("当前已是最新版本");
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });

  it("does not poll when idle and stops polling once closed", async () => {
    const native = new FakeNative();
    native.on("update_check", () => view({ phase: "upToDate" }));
    const dialog = await openUpdates(native);
    await advance(3000);
    expect(native.count("update_state")).toBe(0);
    fireEvent.click(within(dialog).getAllByRole("button", { name: "关闭" })[1]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "检查更新" })).toHaveFocus();
  });
});

describe("update texts", () => {
  it.each([
    ["检查应用更新", "检查更新", null, null, null],
    ["正在安装更新", "安装中…", view({ phase: "installing" }), "install", "x"],
    ["正在下载更新", "下载中…", view({ phase: "downloading" }), null, "x"],
    ["正在准备更新", "准备中…", view({ phase: "available" }), "install", null],
    ["正在检查更新", "检查中…", view({ phase: "checking" }), null, null],
    ["暂时无法更新", "重试", view({ phase: "available" }), null, "x"],
    ["发现可用更新", "更新并重启", view({ phase: "available" }), null, null],
    ["当前已是最新版本", "重新检查", view({ phase: "upToDate" }), null, null],
    ["检查应用更新", "检查更新", view({ phase: "idle" }), null, null],
  ] as const)("%s / %s", (title, label, v, request, error) => {
    const d = deriveUpdate(v, request, error, 0);
    expect([d.title, d.label]).toEqual([title, label]);
  });

  it("computes the percentage rounded down and capped at 100", () => {
    expect(deriveUpdate(view({ phase: "downloading", downloaded: 999, total: 1000 }), null, null, 0).percent).toBe(99);
    expect(deriveUpdate(view({ phase: "downloading", downloaded: 20, total: 10 }), null, null, 0).percent).toBe(100);
    expect(deriveUpdate(view({ phase: "downloading", downloaded: 20, total: 0 }), null, null, 0).totalKnown).toBe(
      false,
    );
  });

  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [12.3 * 1048576, "12.3 MB"],
  ])("formats %i bytes as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});
