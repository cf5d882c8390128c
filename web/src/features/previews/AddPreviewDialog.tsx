// The dialog that starts a preview from a picked or typed folder, a chosen scope and whether
// its pages refresh by themselves.
import { useId, useRef, useState, type KeyboardEvent } from "react";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { useRequestBook } from "../../hooks/useRequestBook";
import { displayMessage } from "../../lib/errors";
import type { PickedFolder, Scope } from "../../lib/types";

export interface AddPreviewDialogProps {
  pickerAvailable: boolean;
  /** Folders previewed before, newest first: a click puts one into the field. */
  recentFolders?: string[];
  onPick: () => Promise<PickedFolder>;
  onStart: (path: string, scope: Scope, live: boolean, https: boolean) => Promise<void>;
  onClose: () => void;
  /** A folder dropped on the window: it fills the field, also while the dialog is open and idle. */
  filled?: FilledPath;
}

export interface FilledPath {
  path: string;
  serial: number;
}

/** The last part of a path, for the line's bold name: "/srv/site/" → "site". */
export function folderName(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts.length > 0 ? parts[parts.length - 1] : "/";
}

const SCOPES: { value: Scope; label: string }[] = [
  { value: "local", label: "仅本机" },
  { value: "lan", label: "同一局域网" },
];

export function AddPreviewDialog({
  pickerAvailable,
  recentFolders = [],
  onPick,
  onStart,
  onClose,
  filled,
}: AddPreviewDialogProps) {
  const ids = useId();
  const pathField = useRef<HTMLInputElement>(null);
  const [path, setPath] = useState(filled?.path ?? "");
  const [scope, setScope] = useState<Scope>("local");
  const [live, setLive] = useState(false);
  // Only a network preview can be https: loopback is a secure context already.
  const [https, setHttps] = useState(false);
  const [work, setWork] = useState<"idle" | "picking" | "starting">("idle");
  const [error, setError] = useState<string | null>(null);
  // Guards against a second pick or submit before React has drawn the busy state.
  const busy = useRef(false);
  // Closed once the dialog has gone: a late answer then changes nothing.
  const book = useRequestBook();

  // Set while drawing: a later drop replaces the field unless a pick or start is running.
  const [filledNow, setFilledNow] = useState(filled);
  if (filled !== filledNow) {
    setFilledNow(filled);
    if (filled && work === "idle") {
      setPath(filled.path);
      setError(null);
    }
  }

  const run = async (kind: "picking" | "starting", job: () => Promise<void>) => {
    busy.current = true;
    setWork(kind);
    setError(null);
    try {
      await job();
    } catch (failure) {
      if (book.isOpen()) setError(displayMessage(failure));
    } finally {
      busy.current = false;
      if (book.isOpen()) setWork("idle");
    }
  };

  const pick = () => {
    if (busy.current) return;
    void run("picking", async () => {
      const answer = await onPick();
      if (book.isOpen() && answer.path !== null) {
        setPath(answer.path);
        setError(null);
      }
    });
  };

  const submit = () => {
    if (busy.current) return;
    const trimmed = path.trim();
    if (trimmed === "") {
      setError("请选择文件夹或输入绝对路径。");
      return;
    }
    void run("starting", async () => {
      await onStart(trimmed, scope, live, https && scope === "lan");
      if (book.isOpen()) onClose();
    });
  };

  // Enter submits from every field of the dialog, as in the path field.
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      submit();
    }
  };

  const isBusy = work !== "idle";
  return (
    <Dialog title="添加预览" onClose={onClose} busy={isBusy}>
      <div className="dialog-body">
        <div className="field">
          <label className="field-label" htmlFor={ids + "path"}>
            文件夹
          </label>
          <div className="path-row">
            <input
              id={ids + "path"}
              ref={pathField}
              className="input"
              type="text"
              data-autofocus
              autoComplete="off"
              spellCheck={false}
              autoCapitalize="off"
              placeholder="选择文件夹或粘贴路径"
              value={path}
              disabled={isBusy}
              aria-describedby={pickerAvailable ? undefined : ids + "help"}
              onChange={(event) => {
                setPath(event.target.value);
                setError(null);
              }}
              onKeyDown={onKeyDown}
            />
            {pickerAvailable && (
              <Button busy={work === "picking"} disabled={isBusy} onClick={pick}>
                {work === "picking" ? "选择中…" : "选择文件夹"}
              </Button>
            )}
          </div>
          {!pickerAvailable && (
            <p className="help" id={ids + "help"}>
              无法打开系统选择器，请输入这台电脑上的目录。
            </p>
          )}
          {recentFolders.length > 0 && (
            <div className="recent">
              <span className="recent-label" id={ids + "recent"}>
                最近的文件夹
              </span>
              <ul className="recent-list" aria-labelledby={ids + "recent"}>
                {recentFolders.map((folder) => (
                  <li key={folder}>
                    <button
                      type="button"
                      className={"recent-folder" + (folder === path.trim() ? " chosen" : "")}
                      disabled={isBusy}
                      aria-pressed={folder === path.trim()}
                      aria-label={folder}
                      onClick={() => {
                        setPath(folder);
                        setError(null);
                        // Back in the field, Enter starts it.
                        pathField.current?.focus();
                      }}
                    >
                      <span className="recent-name">{folderName(folder)}</span>
                      <span className="recent-path">
                        {/* Isolated, so the start of a long path is what gives way. */}
                        <bdi>{folder}</bdi>
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            </div>
          )}
        </div>
        <fieldset className="field scope-field" disabled={isBusy}>
          <legend className="field-label">访问范围</legend>
          <div className="choices">
            {SCOPES.map((choice) => (
              <label key={choice.value} className={"choice" + (scope === choice.value ? " chosen" : "")}>
                <input
                  type="radio"
                  name={ids + "scope"}
                  value={choice.value}
                  checked={scope === choice.value}
                  onChange={() => setScope(choice.value)}
                  onKeyDown={onKeyDown}
                />
                <span>{choice.label}</span>
              </label>
            ))}
          </div>
          <p className="help scope-help">{scope === "lan" ? "同网设备可读取此目录，不能修改文件。" : ""}</p>
          <label className="check https-check">
            <input
              type="checkbox"
              checked={https && scope === "lan"}
              disabled={scope !== "lan"}
              aria-describedby={ids + "https-help"}
              onChange={(event) => setHttps(event.target.checked)}
              onKeyDown={onKeyDown}
            />
            <span>安全连接（HTTPS）</span>
          </label>
          <p className="help" id={ids + "https-help"}>
            手机上的相机、剪贴板、离线缓存等功能需要安全连接。首次使用请在手机上安装本机证书。
          </p>
        </fieldset>
        <div className="field">
          <label className="check">
            <input
              type="checkbox"
              checked={live}
              disabled={isBusy}
              aria-describedby={ids + "live-help"}
              onChange={(event) => setLive(event.target.checked)}
              onKeyDown={onKeyDown}
            />
            <span>自动刷新</span>
          </label>
          <p className="help" id={ids + "live-help"}>
            保存文件后，打开此预览的浏览器和手机会自动刷新。
          </p>
        </div>
        <p className="form-error" role="alert">
          {error}
        </p>
      </div>
      <div className="dialog-actions">
        <Button disabled={isBusy} onClick={onClose}>
          取消
        </Button>
        <Button variant="primary" busy={work === "starting"} disabled={isBusy || path.trim() === ""} onClick={submit}>
          {work === "starting" ? "正在启动…" : "启动预览"}
        </Button>
      </div>
    </Dialog>
  );
}
