// The whole screen, where the previews and the update dialog meet: toolbar, error banner, the
// list of previews, the dialogs and the notice.
import { useEffect, useRef, useState } from "react";
import { Button } from "../components/Button";
import { Notice } from "../components/Notice";
import { Spinner } from "../components/Spinner";
import { useDesktopEvents } from "../hooks/useDesktopEvents";
import { useLatest } from "../hooks/useLatest";
import { useNotice } from "../hooks/useNotice";
import type { Api } from "../lib/api";
import type { Preview } from "../lib/types";
import { AboutDialog } from "../features/about/AboutDialog";
import { UpdateDialog } from "../features/updates/UpdateDialog";
import { AddPreviewDialog, type FilledPath } from "../features/previews/AddPreviewDialog";
import { AddressDialog } from "../features/previews/AddressDialog";
import { PreviewTable } from "../features/previews/PreviewTable";
import { usePreviews } from "../features/previews/usePreviews";

export function MainScreen({ api }: { api: Api }) {
  const desktop = api.isDesktop();
  // In the window the page is an application, not a document: Ctrl+A and drags select only
  // text meant to be taken (fields, addresses, paths; see styles.css).
  useEffect(() => {
    document.documentElement.classList.toggle("app-window", desktop);
  }, [desktop]);
  const { notice, copied, show, gather } = useNotice();
  const screen = usePreviews(api, show, gather);
  const { view, loading, loadError, actionError } = screen;
  const [addOpen, setAddOpen] = useState(false);
  const [updateOpen, setUpdateOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [addressId, setAddressId] = useState<string | null>(null);
  const [filled, setFilled] = useState<FilledPath | undefined>(undefined);
  // Another program's drag is over the window: the screen says where and what a drop does.
  const [dragOver, setDragOver] = useState(false);
  // Where the focus goes once a stopped row has left: the row now in its place, else the one
  // before it, else "添加预览".
  const [refocus, setRefocus] = useState<{ index: number } | null>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const content = useRef<HTMLElement>(null);

  const previews = view?.previews ?? [];
  const addressPreview = addressId === null ? undefined : previews.find((p) => p.id === addressId);
  // The address dialog belongs to its preview: once the preview is gone, so is the dialog
  // (set while drawing, so it is gone from this drawing on).
  if (addressId !== null && !addressPreview) setAddressId(null);

  const banner = actionError ?? loadError;
  const dialogOpen = addOpen || updateOpen || aboutOpen || addressPreview !== undefined;

  // The window's title (the shell shows the page's) counts the previews, for the task switcher
  // and the dock; a browser tab keeps the document's own title.
  useEffect(() => {
    if (desktop) document.title = previews.length === 0 ? "Tessary" : `Tessary — ${previews.length} 个预览`;
  }, [desktop, previews.length]);

  // A desktop application's shortcuts; in a browser these keys stay the browser's.
  const shortcuts = useLatest({ ready: view !== null && !dialogOpen });
  useEffect(() => {
    if (!desktop) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (!shortcuts.current.ready || event.altKey || event.metaKey) return;
      const key = event.key.toLowerCase();
      if (event.ctrlKey && !event.shiftKey && (key === "n" || key === "o")) {
        event.preventDefault();
        setAddOpen(true);
      } else if ((event.key === "F1" && !event.ctrlKey) || (event.ctrlKey && event.key === "?")) {
        event.preventDefault();
        setAboutOpen(true);
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [desktop, shortcuts]);

  // Each drop fills the dialog anew, even with the same path.
  const dropSerial = useRef(0);
  useDesktopEvents(api, {
    started: (event) => screen.added(event.preview),
    startFailed: (event) => show(event.error.message),
    dragOver: (event) => setDragOver(event.over),
    dropped: (event) => {
      setDragOver(false);
      const [first] = event.folders;
      if (first === undefined) return show("只能添加本机文件夹。");
      // Like "添加预览": not before the list is there, and not over another dialog.
      if (!view || updateOpen || aboutOpen || addressPreview !== undefined) return;
      setFilled({ path: first, serial: ++dropSerial.current });
      setAddOpen(true);
      if (event.folders.length + event.ignored > 1) show("一次只能添加一个文件夹，已填入第一个。");
    },
  });

  const stop = async (preview: Preview) => {
    const index = previews.findIndex((p) => p.id === preview.id);
    if (await screen.stop(preview)) setRefocus({ index });
  };

  useEffect(() => {
    if (!refocus) return;
    // Only focus that was lost with the row moves; focus the user has put elsewhere stays.
    if (document.activeElement !== null && document.activeElement !== document.body) return;
    const stops = content.current?.querySelectorAll<HTMLButtonElement>("button.stop") ?? [];
    const target = stops.length > 0 ? stops[Math.min(refocus.index, stops.length - 1)] : addButton.current;
    target?.focus();
  }, [refocus]);

  let body;
  if (loading) {
    body = (
      <div className="state" role="status">
        <Spinner />
        <span>正在读取预览</span>
      </div>
    );
  } else if (previews.length === 0) {
    body = loadError ? null : (
      <div className="state empty">
        <p>暂无预览</p>
        <p className="muted empty-hint">
          {desktop
            ? "点击“添加预览”，或把文件夹拖到窗口中，或在终端运行 tessary 文件夹路径。"
            : "点击“添加预览”，选择要预览的文件夹。"}
        </p>
      </div>
    );
  } else {
    body = (
      <PreviewTable
        previews={previews}
        stopping={screen.stopping}
        unavailable={loadError !== null}
        desktop={desktop}
        copiedAddress={copied}
        onOpen={(preview, url) => void screen.open(preview, url)}
        onCopy={(preview, url) => void screen.copy(preview, url)}
        onShowAddresses={(preview) => setAddressId(preview.id)}
        onStop={(preview) => void stop(preview)}
      />
    );
  }

  return (
    <>
      <div className={"app " + (desktop ? "mode-desktop" : "mode-browser")} inert={dialogOpen || undefined}>
        <header className="toolbar">
          <h1 className={desktop ? "sr-only" : "brand"}>
            {!desktop && <img className="brand-icon" src="/icon.svg" alt="" width={24} height={24} />}
            Tessary
          </h1>
          <Button ref={addButton} variant="primary" disabled={!view} onClick={() => setAddOpen(true)}>
            添加预览
          </Button>
          {desktop && (
            <Button size="small" className="update-button" onClick={() => setUpdateOpen(true)}>
              检查更新
            </Button>
          )}
        </header>
        <main className="content" ref={content}>
          {banner && (
            <div className="banner" role="alert">
              <span>{banner}</span>
              <Button size="small" onClick={screen.retry}>
                重试
              </Button>
            </div>
          )}
          {body}
          {!desktop && <p className="footnote">关闭网页不会停止预览。</p>}
        </main>
      </div>
      {addOpen && view && (
        <AddPreviewDialog
          pickerAvailable={view.folderPickerAvailable === true}
          recentFolders={view.recentFolders ?? []}
          onPick={api.pickFolder}
          onStart={screen.start}
          onClose={() => {
            setAddOpen(false);
            setFilled(undefined);
          }}
          filled={filled}
        />
      )}
      {addressPreview && (
        <AddressDialog preview={addressPreview} onCopy={screen.copy} onClose={() => setAddressId(null)} />
      )}
      {aboutOpen && <AboutDialog version={view?.version ?? null} onClose={() => setAboutOpen(false)} />}
      {updateOpen && (
        <UpdateDialog
          api={api}
          currentVersion={view?.version ?? null}
          previewCount={previews.length}
          onClose={() => setUpdateOpen(false)}
        />
      )}
      {dragOver && (
        <DropHint blocked={!view || updateOpen || aboutOpen || addressPreview !== undefined} filling={addOpen} />
      )}
      <Notice text={notice} />
    </>
  );
}

/** Drawn over the whole window while a folder is dragged over it: the window is the target. */
function DropHint({ blocked, filling }: { blocked: boolean; filling: boolean }) {
  return (
    <div className={"drop-hint" + (blocked ? " blocked" : "")} role="status">
      <div className="drop-hint-box">
        <strong>
          {blocked ? "请先关闭当前对话框" : filling ? "松开鼠标，填入这个文件夹" : "松开鼠标，添加这个文件夹"}
        </strong>
        <span>{blocked ? "关闭后再把文件夹拖到窗口中" : "拖到窗口中任意位置都可以"}</span>
      </div>
    </div>
  );
}
