// The add and address dialogs, driven through the main screen as the user reaches them.
import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CA_FINGERPRINT, FakeNative, preview } from "../../test/fakeNative";
import { advance } from "../../test/screen";
import { MainScreen } from "../../app/MainScreen";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

async function show(native: FakeNative) {
  render(<MainScreen api={native.api()} />);
  await advance();
}

async function openAdd() {
  const opener = screen.getByRole("button", { name: "添加预览" });
  opener.focus();
  fireEvent.click(opener);
  return screen.getByRole("dialog", { name: "添加预览" });
}

const pathInput = () => screen.getByRole("textbox", { name: "文件夹" });

describe("add dialog", () => {
  it("focuses the path, starts a preview, puts it first, and gives focus back on close", async () => {
    const native = new FakeNative([preview(1)]);
    await show(native);
    const opener = screen.getByRole("button", { name: "添加预览" });
    const dialog = await openAdd();
    expect(pathInput()).toHaveFocus();
    expect(pathInput()).toHaveAttribute("autocomplete", "off");
    expect(pathInput()).toHaveAttribute("placeholder", "选择文件夹或粘贴路径");
    expect(within(dialog).getByRole("button", { name: "启动预览" })).toBeDisabled();

    fireEvent.change(pathInput(), { target: { value: "  /srv/docs  " } });
    fireEvent.click(within(dialog).getByRole("radio", { name: "同一局域网" }));
    expect(within(dialog).getByText("同网设备可读取此目录，不能修改文件。")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "启动预览" }));
    await advance();

    expect(native.calls.find((c) => c.name === "preview_start")?.args).toEqual({
      path: "/srv/docs",
      scope: "lan",
      live: false,
      https: false,
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getAllByRole("row")[1]).toHaveTextContent("docs");
    expect(screen.getByText("已启动 docs", { selector: ".notice" })).toBeInTheDocument();
    expect(opener).toHaveFocus();
  });

  it("starts a live preview when 自动刷新 is ticked, and the row says so", async () => {
    const native = new FakeNative([preview(1)]);
    await show(native);
    const dialog = await openAdd();
    const live = within(dialog).getByRole("checkbox", { name: "自动刷新" });
    expect(live).not.toBeChecked();
    expect(live).toHaveAccessibleDescription("保存文件后，打开此预览的浏览器和手机会自动刷新。");
    fireEvent.change(pathInput(), { target: { value: "/srv/docs" } });
    fireEvent.click(live);
    fireEvent.click(within(dialog).getByRole("button", { name: "启动预览" }));
    await advance();

    expect(native.calls.find((c) => c.name === "preview_start")?.args).toEqual({
      path: "/srv/docs",
      scope: "local",
      live: true,
      https: false,
    });
    const rows = screen.getAllByRole("row");
    expect(within(rows[1]).getByText("自动刷新")).toBeInTheDocument();
    expect(within(rows[2]).queryByText("自动刷新")).toBeNull();
  });

  it("moves a preview that was started again to the top without a duplicate", async () => {
    const native = new FakeNative([preview(1), preview(2)]);
    await show(native);
    await openAdd();
    fireEvent.change(pathInput(), { target: { value: "/home/me/site2" } });
    fireEvent.keyDown(pathInput(), { key: "Enter" });
    await advance();
    const names = screen
      .getAllByRole("row")
      .slice(1)
      .map((r) => r.querySelector(".folder-name")?.textContent);
    expect(names).toEqual(["site2", "site1"]);
  });

  it.each([
    [false, true, "site2 已开启自动刷新"],
    [true, false, "site2 已关闭自动刷新"],
    [false, false, "site2 已在预览中"],
  ])("says what a start of a running folder changed (live %s, then %s): %s", async (before, after, text) => {
    const native = new FakeNative([preview(1), { ...preview(2), live: before }]);
    await show(native);
    const dialog = await openAdd();
    fireEvent.change(pathInput(), { target: { value: "/home/me/site2" } });
    if (after) fireEvent.click(within(dialog).getByRole("checkbox", { name: "自动刷新" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "启动预览" }));
    await advance();
    expect(screen.getByText(text, { selector: ".notice" })).toBeInTheDocument();
    expect(screen.queryByText(/已启动/, { selector: ".notice" })).toBeNull();
  });

  it.each([
    ["自动刷新", "checkbox"],
    ["同一局域网", "radio"],
  ])("starts on Enter in the %s %s as in the path field", async (name, role) => {
    const native = new FakeNative();
    await show(native);
    const dialog = await openAdd();
    fireEvent.change(pathInput(), { target: { value: "/srv/docs" } });
    const control = within(dialog).getByRole(role, { name });
    fireEvent.click(control);
    fireEvent.keyDown(control, { key: "Enter" });
    await advance();
    expect(native.count("preview_start")).toBe(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows failures inside the dialog, which stays open with its input", async () => {
    const native = new FakeNative();
    await show(native);
    const dialog = await openAdd();
    fireEvent.keyDown(pathInput(), { key: "Enter" });
    expect(within(dialog).getByRole("alert")).toHaveTextContent("请选择文件夹或输入绝对路径。");
    expect(native.count("preview_start")).toBe(0);

    fireEvent.change(pathInput(), { target: { value: "docs/site" } });
    expect(within(dialog).getByRole("alert")).toBeEmptyDOMElement();
    fireEvent.click(within(dialog).getByRole("button", { name: "启动预览" }));
    await advance();
    expect(within(dialog).getByRole("alert")).toHaveTextContent("请输入本机目录的完整路径。");
    expect(pathInput()).toHaveValue("docs/site");
    expect(screen.getByRole("dialog", { name: "添加预览" })).toBeInTheDocument();
  });

  it("is busy while starting: everything disabled, no close, no second submit", async () => {
    const native = new FakeNative();
    await show(native);
    const dialog = await openAdd();
    const start = native.hold("preview_start");
    fireEvent.change(pathInput(), { target: { value: "/srv" } });
    fireEvent.keyDown(pathInput(), { key: "Enter" });
    fireEvent.keyDown(pathInput(), { key: "Enter" });
    expect(native.count("preview_start")).toBe(1);
    expect(within(dialog).getByRole("button", { name: "正在启动…" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "取消" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "关闭" })).toBeDisabled();
    expect(pathInput()).toBeDisabled();
    expect(within(dialog).getByRole("radio", { name: "仅本机" })).toBeDisabled();
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.mouseDown(dialog.parentElement!);
    expect(screen.getByRole("dialog", { name: "添加预览" })).toBeInTheDocument();
    start.resolve({ preview: preview(5) });
    await advance();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("offers the picker only when available; a picked path fills the input, a cancelled one keeps it", async () => {
    const native = new FakeNative();
    await show(native);
    let dialog = await openAdd();
    fireEvent.change(pathInput(), { target: { value: "/typed" } });
    const pick = native.hold("preview_pick_folder");
    fireEvent.click(within(dialog).getByRole("button", { name: "选择文件夹" }));
    expect(within(dialog).getByRole("button", { name: "选择中…" })).toBeDisabled();
    pick.resolve({ path: null });
    await advance();
    expect(pathInput()).toHaveValue("/typed");
    native.on("preview_pick_folder", () => ({ path: "/picked/site" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "选择文件夹" }));
    await advance();
    expect(pathInput()).toHaveValue("/picked/site");
    native.on("preview_pick_folder", () => Promise.reject({ code: "PICKER_BUSY", message: "文件夹选择器已经打开。" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "选择文件夹" }));
    await advance();
    expect(within(dialog).getByRole("alert")).toHaveTextContent("文件夹选择器已经打开。");

    fireEvent.click(within(dialog).getByRole("button", { name: "取消" }));
    native.pickerAvailable = false;
    await advance(4000);
    dialog = await openAdd();
    expect(within(dialog).queryByRole("button", { name: "选择文件夹" })).toBeNull();
    expect(within(dialog).getByText("无法打开系统选择器，请输入这台电脑上的目录。")).toBeInTheDocument();
  });

  it("offers the recent folders under the path: a click fills the field, and Enter starts it", async () => {
    const native = new FakeNative();
    native.recentFolders = ["/home/me/blog", "/srv/站点/", "/"];
    await show(native);
    const dialog = await openAdd();
    const list = within(dialog).getByRole("list", { name: "最近的文件夹" });
    const choices = within(list).getAllByRole("button");
    expect(choices.map((choice) => choice.textContent)).toEqual(["blog/home/me/blog", "站点/srv/站点/", "//"]);
    // Named by the whole path only: the bold name repeats its end.
    expect(choices[1]).toHaveAccessibleName("/srv/站点/");
    expect(choices.every((choice) => choice.getAttribute("aria-pressed") === "false")).toBe(true);

    fireEvent.change(pathInput(), { target: { value: "/typed" } });
    fireEvent.click(choices[1]);
    expect(pathInput()).toHaveValue("/srv/站点/");
    expect(pathInput()).toHaveFocus();
    expect(choices[1]).toHaveAttribute("aria-pressed", "true");
    fireEvent.keyDown(pathInput(), { key: "Enter" });
    await advance();
    expect(native.calls.find((c) => c.name === "preview_start")?.args).toMatchObject({ path: "/srv/站点/" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows no recent list where there is none: an empty one, or browser mode's view without the key", async () => {
    for (const recent of [[], undefined]) {
      const native = new FakeNative();
      native.recentFolders = recent;
      const { unmount } = render(<MainScreen api={native.api()} />);
      await advance();
      const dialog = await openAdd();
      expect(within(dialog).queryByRole("list")).toBeNull();
      expect(within(dialog).queryByText("最近的文件夹")).toBeNull();
      unmount();
    }
  });

  it("keeps the recent folders out of reach while a start runs", async () => {
    const native = new FakeNative();
    native.recentFolders = ["/home/me/blog"];
    await show(native);
    const dialog = await openAdd();
    native.hold("preview_start");
    fireEvent.change(pathInput(), { target: { value: "/srv/docs" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "启动预览" }));
    await advance();
    const choice = within(dialog).getByRole("button", { name: /blog/ });
    expect(choice).toBeDisabled();
    fireEvent.click(choice);
    expect(pathInput()).toHaveValue("/srv/docs");
  });

  it("closes with Escape and with a click on the backdrop, and keeps Tab inside", async () => {
    await show(new FakeNative());
    let dialog = await openAdd();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "添加预览" })).toHaveFocus();

    dialog = await openAdd();
    fireEvent.mouseDown(dialog);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    const close = within(dialog).getByRole("button", { name: "关闭" });
    close.focus();
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(close).not.toHaveFocus();
    fireEvent.mouseDown(dialog.parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("https previews", () => {
  it("offers https only for the local network, and starts with it", async () => {
    const native = new FakeNative();
    await show(native);
    const dialog = await openAdd();
    const https = within(dialog).getByRole("checkbox", { name: "安全连接（HTTPS）" });
    expect(https).toBeDisabled();
    expect(https).toHaveAccessibleDescription(
      "手机上的相机、剪贴板、离线缓存等功能需要安全连接。首次使用请在手机上安装本机证书。",
    );
    fireEvent.click(within(dialog).getByRole("radio", { name: "同一局域网" }));
    fireEvent.click(https);
    fireEvent.change(pathInput(), { target: { value: "/srv/docs" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "启动预览" }));
    await advance();
    expect(native.calls.find((c) => c.name === "preview_start")?.args).toEqual({
      path: "/srv/docs",
      scope: "lan",
      live: false,
      https: true,
    });
    expect(within(screen.getAllByRole("row")[1]).getByText("HTTPS")).toBeInTheDocument();
  });

  it("never asks for https on this computer only, also after the box was ticked", async () => {
    const native = new FakeNative();
    await show(native);
    const dialog = await openAdd();
    fireEvent.click(within(dialog).getByRole("radio", { name: "同一局域网" }));
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "安全连接（HTTPS）" }));
    fireEvent.click(within(dialog).getByRole("radio", { name: "仅本机" }));
    fireEvent.change(pathInput(), { target: { value: "/srv/docs" } });
    fireEvent.keyDown(pathInput(), { key: "Enter" });
    await advance();
    expect(native.calls.find((c) => c.name === "preview_start")?.args).toMatchObject({ scope: "local", https: false });
  });

  const secure = {
    ...preview(1, "lan", ["https://192.168.1.20:8001/", "https://10.0.0.7:8001/", "http://127.0.0.1:8001/"]),
    https: true,
    caFingerprint: CA_FINGERPRINT,
  };

  it("opens the loopback address on this computer and shows the network one for phones", async () => {
    const native = new FakeNative([secure]);
    await show(native);
    const row = screen.getAllByRole("row")[1];
    expect(within(row).getByText("https://192.168.1.20:8001/")).not.toHaveRole("button");
    fireEvent.click(within(row).getByRole("button", { name: "打开 site1" }));
    await advance();
    expect(native.calls.find((c) => c.name === "preview_open")?.args).toEqual({
      id: "preview-1",
      url: "http://127.0.0.1:8001/",
    });
  });

  it("shows how to install the certificate for the chosen address, with its fingerprint", async () => {
    await show(new FakeNative([secure]));
    fireEvent.click(screen.getByRole("button", { name: "查看 site1 的二维码" }));
    const dialog = screen.getByRole("dialog", { name: "访问地址" });
    const codes = () =>
      within(dialog)
        .getAllByRole("img")
        .map((img) => img.getAttribute("aria-label"));
    expect(codes()).toEqual([
      "https://192.168.1.20:8001/ 的二维码",
      "http://192.168.1.20:8001/.tessary/ca.crt 的二维码",
    ]);
    const section = within(dialog).getByRole("region", { name: "在手机上安装证书" });
    expect(within(section).getByText("证书指纹（SHA-256）")).toBeInTheDocument();
    expect(within(section).getByText(CA_FINGERPRINT.split(":").slice(0, 8).join(" "))).toBeInTheDocument();
    expect(within(section).getByText(/证书信任设置/)).toBeInTheDocument();
    expect(within(section).getByText(/指纹与这里的完全一致/)).toBeInTheDocument();

    fireEvent.change(within(dialog).getByRole("combobox"), { target: { value: "https://10.0.0.7:8001/" } });
    expect(codes()[1]).toBe("http://10.0.0.7:8001/.tessary/ca.crt 的二维码");
    fireEvent.change(within(dialog).getByRole("combobox"), { target: { value: "http://127.0.0.1:8001/" } });
    expect(within(dialog).queryByRole("region", { name: "在手机上安装证书" })).toBeNull();
  });
});

describe("address dialog", () => {
  const lan3 = preview(1, "lan", ["http://192.168.1.20:8001/", "http://10.0.0.7:8001/", "http://127.0.0.1:8001/"]);

  function openAddresses(name: string) {
    fireEvent.click(screen.getByRole("button", { name: `查看 ${name} 的二维码` }));
    return screen.getByRole("dialog", { name: "访问地址" });
  }

  it("starts at the preferred address, lets the user choose another, and explains loopback", async () => {
    await show(new FakeNative([lan3]));
    const dialog = openAddresses("site1");
    const select = within(dialog).getByRole("combobox", { name: "选择地址" });
    expect(select).toHaveValue("http://192.168.1.20:8001/");
    expect(within(dialog).getByRole("img")).toHaveAccessibleName("http://192.168.1.20:8001/ 的二维码");
    expect(within(dialog).getByRole("button", { name: "复制地址" })).toHaveFocus();

    fireEvent.change(select, { target: { value: "http://127.0.0.1:8001/" } });
    expect(within(dialog).getByText("这是本机地址，手机访问请选择局域网地址。")).toBeInTheDocument();
    expect(within(dialog).queryByRole("img")).toBeNull();
  });

  it.each([
    ["local", ["http://127.0.0.1:8001/"], "仅本机可访问；手机访问请使用局域网预览。", true],
    [
      "lan",
      ["http://127.0.0.1:8001/"],
      "未找到手机可以访问的地址：这台电脑没有局域网地址。请确认电脑和手机连接同一个 Wi-Fi 或路由器（VPN、公网地址不能用于手机访问）。",
      false,
    ],
  ])(
    "for a %s preview with %j says %s, has no drop-down and a code only for this computer",
    async (scope, urls, help, code) => {
      await show(new FakeNative([preview(1, scope as "local" | "lan", urls)]));
      const dialog = openAddresses("site1");
      expect(within(dialog).getByText(help)).toBeInTheDocument();
      expect(within(dialog).queryByRole("img") !== null).toBe(code);
      expect(within(dialog).queryByRole("combobox")).toBeNull();
      expect(within(dialog).getByText(urls[0])).toHaveClass("address-single");
    },
  );

  it("copies the selection: 已复制 until the choice changes; a failure asks for a manual copy", async () => {
    const native = new FakeNative([lan3]);
    await show(native);
    const dialog = openAddresses("site1");
    fireEvent.click(within(dialog).getByRole("button", { name: "复制地址" }));
    await advance();
    expect(native.calls.at(-1)?.args).toEqual({ id: "preview-1", url: "http://192.168.1.20:8001/" });
    expect(within(dialog).getByRole("button", { name: "已复制" })).toBeInTheDocument();
    const select = within(dialog).getByRole("combobox");
    fireEvent.change(select, { target: { value: "http://10.0.0.7:8001/" } });
    expect(within(dialog).getByRole("button", { name: "复制地址" })).toBeInTheDocument();

    native.on("preview_copy", () =>
      Promise.reject({ code: "CLIPBOARD_UNAVAILABLE", message: "无法复制地址，请选中地址手动复制。" }),
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "复制地址" }));
    await advance();
    expect(within(dialog).getByText("无法自动复制，请选中访问地址手动复制。")).toBeInTheDocument();
    expect(within(dialog).getByText("http://10.0.0.7:8001/", { selector: ".manual-copy" })).toBeInTheDocument();
  });

  it("falls back to the preferred address when a refresh removes the selection, and goes when the preview goes", async () => {
    const native = new FakeNative([lan3]);
    await show(native);
    const dialog = openAddresses("site1");
    fireEvent.change(within(dialog).getByRole("combobox"), { target: { value: "http://10.0.0.7:8001/" } });
    native.previews = [{ ...lan3, urls: ["http://192.168.1.20:8001/", "http://127.0.0.1:8001/"] }];
    await advance(4000);
    expect(within(dialog).getByRole("combobox")).toHaveValue("http://192.168.1.20:8001/");
    native.previews = [];
    await advance(4000);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("forgets a copy of an address that a refresh removed, and stays closed if the preview comes back", async () => {
    const native = new FakeNative([lan3]);
    await show(native);
    const dialog = openAddresses("site1");
    fireEvent.change(within(dialog).getByRole("combobox"), { target: { value: "http://10.0.0.7:8001/" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "复制地址" }));
    await advance();
    expect(within(dialog).getByRole("button", { name: "已复制" })).toBeInTheDocument();
    native.previews = [{ ...lan3, urls: ["http://192.168.1.20:8001/", "http://127.0.0.1:8001/"] }];
    await advance(4000);
    expect(within(dialog).getByRole("button", { name: "复制地址" })).toBeInTheDocument();

    native.previews = [];
    await advance(4000);
    native.previews = [lan3];
    await advance(4000);
    expect(screen.getByText("site1")).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
