import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createApi } from "../lib/api";
import { FakeNative, preview } from "../test/fakeNative";
import { advance, setVisibility } from "../test/screen";
import { MainScreen } from "./MainScreen";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(async () => {
  await setVisibility("visible");
  vi.useRealTimers();
});

async function show(native: FakeNative) {
  const view = render(<MainScreen api={native.api()} />);
  await advance();
  return view;
}

const rows = () => screen.queryAllByRole("row").slice(1);
const rowOf = (name: string) => rows().find((r) => within(r).queryByText(name))!;

describe("loading and refreshing", () => {
  it("shows the spinner first, then the empty state", async () => {
    const native = new FakeNative();
    const answer = native.hold("preview_state");
    render(<MainScreen api={native.api()} />);
    expect(screen.getByText("正在读取预览")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "添加预览" })).toBeDisabled();
    answer.resolve({ previews: [], version: "0.1.2", folderPickerAvailable: true });
    await advance();
    expect(screen.getByText("暂无预览")).toBeInTheDocument();
    expect(screen.getByText(/把文件夹拖到窗口中，或在终端运行 tessary 文件夹路径/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "添加预览" })).toBeEnabled();
  });

  it("after a failed first refresh shows only the banner, until a retry succeeds", async () => {
    const native = new FakeNative();
    native.on("preview_state", () => Promise.reject({ code: "FORBIDDEN", message: "此页面不能管理本机预览。" }));
    await show(native);
    expect(screen.getByRole("alert")).toHaveTextContent("此页面不能管理本机预览。");
    expect(screen.queryByText("暂无预览")).toBeNull();
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.getByRole("button", { name: "添加预览" })).toBeDisabled();

    native.on("preview_state", () => ({ previews: [preview(1)], version: "0.1.2" }));
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await advance();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(rows()).toHaveLength(1);
    expect(screen.getByRole("button", { name: "添加预览" })).toBeEnabled();
  });

  it("keeps the shown list when a later refresh fails, but with nothing to press until it answers again", async () => {
    const native = new FakeNative([preview(1)]);
    await show(native);
    native.on("preview_state", () => Promise.reject("bridge says no"));
    await advance(4000);
    expect(screen.getByRole("alert")).toHaveTextContent("无法完成桌面操作，请重试或重新打开应用。");
    expect(rows()).toHaveLength(1);
    expect(screen.getByRole("table")).toHaveAttribute("inert");

    native.on("preview_state", () => ({ previews: [preview(1)], version: "0.1.2" }));
    await advance(4000);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("table")).not.toHaveAttribute("inert");
  });

  it("polls every 4 s only while visible, and at once when shown again", async () => {
    const native = new FakeNative();
    await show(native);
    expect(native.count("preview_state")).toBe(1);
    await advance(4000);
    expect(native.count("preview_state")).toBe(2);
    await setVisibility("hidden");
    await advance(12000);
    expect(native.count("preview_state")).toBe(2);
    await setVisibility("visible");
    expect(native.count("preview_state")).toBe(3);
  });

  it("lets only the newest of overlapping refreshes change the screen", async () => {
    const native = new FakeNative([preview(1)]);
    await show(native);
    const older = native.hold("preview_state");
    await advance(4000);
    const newer = native.hold("preview_state");
    await setVisibility("visible");
    newer.resolve({ previews: [preview(2)], version: "0.1.2" });
    await advance();
    older.resolve({ previews: [preview(3)], version: "0.1.2" });
    await advance();
    expect(screen.getByText("site2")).toBeInTheDocument();
    expect(screen.queryByText("site3")).toBeNull();
  });

  it("cancels running refreshes when the screen goes away and ignores their answers", async () => {
    const native = new FakeNative();
    const api = native.api();
    let signal: AbortSignal | undefined;
    const view = render(<MainScreen api={{ ...api, state: (s) => ((signal = s), new Promise(() => {})) }} />);
    await advance();
    expect(signal?.aborted).toBe(false);
    view.unmount();
    expect(signal?.aborted).toBe(true);
  });
});

describe("stopping", () => {
  it("skips polls while a stop runs and drops a refresh that began before it", async () => {
    const native = new FakeNative([preview(1), preview(2)]);
    await show(native);
    const before = native.hold("preview_state");
    await advance(4000);
    const stop = native.hold("preview_stop");
    fireEvent.click(screen.getByRole("button", { name: "停止 site1" }));
    expect(screen.getByRole("button", { name: "停止 site1" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "停止 site1" })).toHaveTextContent("停止中");
    const polls = native.count("preview_state");
    await advance(8000);
    expect(native.count("preview_state")).toBe(polls);

    stop.resolve({ ok: true });
    await advance();
    before.resolve({ previews: [preview(1), preview(2)], version: "0.1.2" });
    await advance();
    expect(screen.queryByText("site1")).toBeNull();
    expect(screen.getByText("已停止 site1", { selector: ".notice" })).toBeInTheDocument();
  });

  it("shows a failed stop in the banner, keeps the row, and clears it with 重试", async () => {
    const native = new FakeNative([preview(1)]);
    await show(native);
    native.on("preview_stop", () =>
      Promise.reject({ code: "PREVIEW_NOT_FOUND", message: "预览已经停止，请刷新列表。" }),
    );
    fireEvent.click(screen.getByRole("button", { name: "停止 site1" }));
    await advance();
    expect(screen.getByRole("alert")).toHaveTextContent("预览已经停止，请刷新列表。");
    expect(rows()).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await advance();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("stops each preview at most once at a time", async () => {
    const native = new FakeNative([preview(1)]);
    await show(native);
    native.hold("preview_stop");
    const button = screen.getByRole("button", { name: "停止 site1" });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(native.count("preview_stop")).toBe(1);
  });
});

describe("focus after a stop", () => {
  it("goes to the stop button of the row in its place, then the one before, then to 添加预览", async () => {
    const native = new FakeNative([preview(1), preview(2), preview(3)]);
    await show(native);
    const stopOf = (name: string) => screen.getByRole("button", { name: "停止 " + name });
    const stopWithFocus = async (name: string) => {
      stopOf(name).focus();
      fireEvent.click(stopOf(name));
      await advance();
    };
    await stopWithFocus("site1");
    expect(stopOf("site2")).toHaveFocus();
    await stopWithFocus("site3");
    expect(stopOf("site2")).toHaveFocus();
    await stopWithFocus("site2");
    expect(screen.getByRole("button", { name: "添加预览" })).toHaveFocus();
  });

  it("leaves focus the user has moved meanwhile, and stays on a row whose stop failed", async () => {
    const native = new FakeNative([preview(1), preview(2)]);
    await show(native);
    const stop = native.hold("preview_stop");
    screen.getByRole("button", { name: "停止 site1" }).focus();
    fireEvent.click(screen.getByRole("button", { name: "停止 site1" }));
    screen.getByRole("button", { name: "打开 site2" }).focus();
    stop.resolve({ ok: true });
    await advance();
    expect(screen.getByRole("button", { name: "打开 site2" })).toHaveFocus();

    native.on("preview_stop", () =>
      Promise.reject({ code: "PREVIEW_NOT_FOUND", message: "预览已经停止，请刷新列表。" }),
    );
    screen.getByRole("button", { name: "停止 site2" }).focus();
    fireEvent.click(screen.getByRole("button", { name: "停止 site2" }));
    await advance();
    expect(screen.getByRole("button", { name: "停止 site2" })).toHaveFocus();
  });
});

describe("news from the desktop", () => {
  const emit = async (native: FakeNative, detail: unknown) => {
    act(() => native.emit(detail));
    await advance();
  };

  it("shows a preview started by a launch at once, and a failed start as the notice", async () => {
    const native = new FakeNative([preview(1)]);
    await show(native);
    // A refresh sent before the start answers without the new row, and must not take it away.
    const older = native.hold("preview_state");
    await advance(4000);
    native.on("preview_state", () => ({ previews: [preview(7), preview(1)], version: "0.1.2" }));
    await emit(native, { type: "started", preview: preview(7) });
    expect(rows()[0]).toHaveTextContent("site7");
    expect(screen.getByText("已启动 site7", { selector: ".notice" })).toBeInTheDocument();
    older.resolve({ previews: [preview(1)], version: "0.1.2" });
    await advance();
    expect(rows()).toHaveLength(2);

    await emit(native, {
      type: "startFailed",
      error: { code: "INVALID_FOLDER", message: "目录不存在或无法读取，请重新选择。" },
    });
    expect(screen.getByText("目录不存在或无法读取，请重新选择。", { selector: ".notice" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("names every folder of one launch in one notice", async () => {
    const native = new FakeNative([preview(1)]);
    await show(native);
    await emit(native, { type: "started", preview: preview(7) });
    await emit(native, { type: "started", preview: preview(8) });
    await emit(native, { type: "started", preview: preview(9) });
    expect(screen.getByText("已启动 site7、site8、site9", { selector: ".notice" })).toBeInTheDocument();
    await advance(4000);
    await emit(native, { type: "started", preview: preview(10) });
    expect(screen.getByText("已启动 site10", { selector: ".notice" })).toBeInTheDocument();
  });

  it("opens the add dialog with the first dropped folder, and says what it did not take", async () => {
    const native = new FakeNative();
    await show(native);
    await emit(native, { type: "dropped", folders: [], ignored: 2 });
    expect(screen.getByText("只能添加本机文件夹。", { selector: ".notice" })).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).toBeNull();

    await emit(native, { type: "dropped", folders: ["/srv/a", "/srv/b"], ignored: 0 });
    const dialog = screen.getByRole("dialog", { name: "添加预览" });
    expect(within(dialog).getByRole("textbox", { name: "文件夹" })).toHaveValue("/srv/a");
    expect(screen.getByText("一次只能添加一个文件夹，已填入第一个。", { selector: ".notice" })).toBeInTheDocument();

    // A later drop refills the open dialog; its start is the dialog's own.
    await emit(native, { type: "dropped", folders: ["/srv/c"], ignored: 0 });
    expect(within(dialog).getByRole("textbox", { name: "文件夹" })).toHaveValue("/srv/c");
    fireEvent.click(within(dialog).getByRole("button", { name: "启动预览" }));
    await advance();
    expect(native.calls.find((c) => c.name === "preview_start")?.args).toEqual({
      path: "/srv/c",
      scope: "local",
      live: false,
      https: false,
    });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("says where to drop while a folder is dragged over the window, and what the drop will do", async () => {
    const native = new FakeNative();
    await show(native);
    const hint = () => document.querySelector(".drop-hint");
    expect(hint()).toBeNull();
    const cases: [string, () => void, string][] = [
      ["the screen", () => undefined, "松开鼠标，添加这个文件夹拖到窗口中任意位置都可以"],
      [
        "the add dialog",
        () => fireEvent.click(screen.getByRole("button", { name: "添加预览" })),
        "松开鼠标，填入这个文件夹拖到窗口中任意位置都可以",
      ],
    ];
    for (const [where, open, text] of cases) {
      open();
      await emit(native, { type: "dragOver", over: true });
      expect(hint()?.textContent, where).toBe(text);
      await emit(native, { type: "dragOver", over: false });
      expect(hint(), where).toBeNull();
    }
    // A drop ends the hint even if no leave came first.
    await emit(native, { type: "dragOver", over: true });
    await emit(native, { type: "dropped", folders: ["/srv/a"], ignored: 0 });
    expect(hint()).toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await advance();

    fireEvent.click(screen.getByRole("button", { name: "检查更新" }));
    await advance();
    await emit(native, { type: "dragOver", over: true });
    expect(hint()?.textContent).toBe("请先关闭当前对话框关闭后再把文件夹拖到窗口中");
  });

  it("takes no drop over another dialog or before the list is there", async () => {
    const native = new FakeNative();
    const first = native.hold("preview_state");
    await show(native);
    await emit(native, { type: "dropped", folders: ["/srv/a"], ignored: 0 });
    expect(screen.queryByRole("dialog")).toBeNull();

    first.resolve({ previews: [], version: "0.1.2" });
    await advance();
    fireEvent.click(screen.getByRole("button", { name: "检查更新" }));
    await advance();
    await emit(native, { type: "dropped", folders: ["/srv/a"], ignored: 0 });
    expect(screen.queryByRole("dialog", { name: "添加预览" })).toBeNull();
  });
});

describe("rows", () => {
  it("shows scope, preferred address and the extra-address count", async () => {
    const three = preview(2, "lan", ["http://192.168.1.20:8002/", "http://10.0.0.7:8002/", "http://127.0.0.1:8002/"]);
    await show(new FakeNative([preview(1), three]));
    const local = rowOf("site1");
    expect(within(local).getByText("仅本机")).toBeInTheDocument();
    expect(within(local).getByRole("button", { name: "http://127.0.0.1:8001/" })).toBeInTheDocument();
    expect(within(local).queryByText(/个地址/)).toBeNull();
    expect(within(local).getByText("/home/me/site1")).toHaveAttribute("title", "/home/me/site1");

    const lan = rowOf("site2");
    expect(within(lan).getByText("局域网")).toBeInTheDocument();
    expect(within(lan).getByRole("button", { name: "http://192.168.1.20:8002/" })).toBeInTheDocument();
    expect(within(lan).getByRole("button", { name: "另 2 个地址" })).toBeInTheDocument();
  });

  it("opens the preferred address through the native side and reports a failure in the banner", async () => {
    const native = new FakeNative([preview(1, "lan")]);
    await show(native);
    fireEvent.click(screen.getByRole("button", { name: "打开 site1" }));
    await advance();
    expect(native.calls.at(-1)).toEqual({
      name: "preview_open",
      args: { id: "preview-1", url: "http://192.168.1.20:8001/" },
    });
    native.on("preview_open", () =>
      Promise.reject({ code: "BROWSER_UNAVAILABLE", message: "无法打开系统浏览器，请复制地址后手动打开。" }),
    );
    fireEvent.click(screen.getByRole("button", { name: "http://192.168.1.20:8001/" }));
    await advance();
    expect(screen.getByRole("alert")).toHaveTextContent("无法打开系统浏览器，请复制地址后手动打开。");
  });

  it("disables open and copy for a preview without addresses", async () => {
    await show(new FakeNative([preview(1, "local", [])]));
    expect(screen.getByRole("button", { name: "打开 site1" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "复制 site1 的地址" })).toBeDisabled();
  });
});

describe("copy notice", () => {
  it("marks the copied row and keeps the notice until 2600 ms after the last copy", async () => {
    const native = new FakeNative([preview(1)]);
    await show(native);
    const copy = () => screen.getByRole("button", { name: "复制 site1 的地址" });
    fireEvent.click(copy());
    await advance();
    expect(copy()).toHaveAttribute("data-tooltip", "已复制");
    expect(screen.getByText("地址已复制", { selector: ".notice" })).toBeInTheDocument();
    await advance(2000);
    fireEvent.click(copy());
    await advance();
    await advance(2000);
    expect(screen.getByText("地址已复制", { selector: ".notice" })).toBeInTheDocument();
    await advance(600);
    expect(screen.queryByText("地址已复制", { selector: ".notice" })).toBeNull();
    expect(copy()).toHaveAttribute("data-tooltip", "复制地址");
  });

  it("shows a failed copy as the notice, not in the banner", async () => {
    const native = new FakeNative([preview(1)]);
    await show(native);
    native.on("preview_copy", () =>
      Promise.reject({ code: "CLIPBOARD_UNAVAILABLE", message: "无法复制地址，请选中地址手动复制。" }),
    );
    fireEvent.click(screen.getByRole("button", { name: "复制 site1 的地址" }));
    await advance();
    expect(screen.getByText("无法复制地址，请选中地址手动复制。", { selector: ".notice" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("browser mode", () => {
  it("shows the heading, no update button, links in new tabs and the bottom line", async () => {
    const fetch = vi.fn(
      async () =>
        new Response(JSON.stringify({ previews: [preview(1)], version: "0.1.2", folderPickerAvailable: false })),
    );
    render(
      <MainScreen
        api={createApi({ isDesktop: () => false, invoke: vi.fn(), fetch, writeText: vi.fn(), openUrl: vi.fn() })}
      />,
    );
    await advance();
    expect(screen.getByRole("heading", { name: "Tessary" })).not.toHaveClass("sr-only");
    expect(screen.queryByRole("button", { name: "检查更新" })).toBeNull();
    expect(screen.getByText("关闭网页不会停止预览。")).toBeInTheDocument();
    const link = screen.getByRole("link", { name: "打开 site1" });
    expect(link).toHaveAttribute("href", "http://127.0.0.1:8001/");
    expect(link).toHaveAttribute("target", "_blank");
    expect(link.getAttribute("rel")).toContain("noreferrer");
  });

  it("in desktop mode hides the heading visually and offers the update button", async () => {
    await show(new FakeNative());
    expect(screen.getByRole("heading", { name: "Tessary" })).toHaveClass("sr-only");
    expect(screen.getByRole("button", { name: "检查更新" })).toBeInTheDocument();
    expect(screen.queryByText("关闭网页不会停止预览。")).toBeNull();
  });
});

describe("the window's shortcuts and title", () => {
  it.each([
    [{ key: "n", ctrlKey: true }, "添加预览"],
    [{ key: "o", ctrlKey: true }, "添加预览"],
    [{ key: "F1" }, "快捷键与关于"],
    [{ key: "?", ctrlKey: true, shiftKey: true }, "快捷键与关于"],
  ])("%j opens %s, but not over another dialog", async (keys, title) => {
    await show(new FakeNative());
    fireEvent.keyDown(document, keys);
    expect(screen.getByRole("dialog", { name: title })).toBeInTheDocument();
    fireEvent.keyDown(document, { key: "F1" });
    fireEvent.keyDown(document, { key: "n", ctrlKey: true });
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
  });

  it("counts the running previews in the title", async () => {
    const native = new FakeNative();
    await show(native);
    expect(document.title).toBe("Tessary");
    native.previews = [preview(1), preview(2)];
    await advance(4000);
    expect(document.title).toBe("Tessary — 2 个预览");
  });
});
