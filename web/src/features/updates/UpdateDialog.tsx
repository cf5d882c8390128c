// The update dialog (desktop only): checks at once on opening, polls the updater every 750 ms
// while an operation runs, and cannot be closed while a download or install is under way.
import { useEffect, useEffectEvent, useState } from "react";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Spinner } from "../../components/Spinner";
import { useInterval } from "../../hooks/useInterval";
import { useRequestBook } from "../../hooks/useRequestBook";
import type { Api } from "../../lib/api";
import { displayMessage } from "../../lib/errors";
import type { UpdateView } from "../../lib/types";
import { deriveUpdate, formatBytes, type UpdateRequest } from "./updateModel";

export const UPDATE_POLL_MS = 750;

export interface UpdateDialogProps {
  api: Api;
  currentVersion: string | null;
  previewCount: number;
  onClose: () => void;
}

const POLLED_PHASES = new Set(["checking", "downloading", "installing"]);

export function UpdateDialog({ api, currentVersion, previewCount, onClose }: UpdateDialogProps) {
  const [view, setView] = useState<UpdateView | null>(null);
  // Opening checks at once, so the first drawing already shows the check.
  const [request, setRequest] = useState<UpdateRequest | null>("check");
  const [error, setError] = useState<string | null>(null);
  // A request is the book's change (one at a time), a poll its read.
  const book = useRequestBook();

  // Sends a request whose start is already drawn. The change ends in the same step that takes
  // the answer, so no poll can slip in between; the answer counts while the dialog is open.
  const send = (kind: UpdateRequest) => {
    if (book.changing()) return;
    const end = book.beginChange();
    const settle = (apply: () => void) => {
      end();
      if (!book.isOpen()) return;
      apply();
      setRequest(null);
    };
    (kind === "check" ? api.updateCheck() : api.updateInstall()).then(
      (answer) => settle(() => setView(answer)),
      (failure) => settle(() => setError(displayMessage(failure))),
    );
  };

  const run = (kind: UpdateRequest) => {
    if (book.changing()) return;
    setRequest(kind);
    setError(null);
    send(kind);
  };

  const checkOnOpening = useEffectEvent(() => send("check"));
  useEffect(() => checkOnOpening(), []);

  // The tick of the latest drawing runs, so `view` is the phase last shown.
  useInterval(() => {
    if (!book.changing() && !POLLED_PHASES.has(view?.phase ?? "")) return;
    const read = book.beginRead();
    api
      .updateState()
      .then(
        (answer) => {
          if (read.current()) setView(answer);
        },
        (failure) => {
          if (read.current()) setError(displayMessage(failure));
        },
      )
      .finally(read.end);
  }, UPDATE_POLL_MS);

  const d = deriveUpdate(view, request, error, previewCount);
  const notes = view?.notes?.trim() ?? "";
  const downloaded = view?.downloaded ?? 0;
  const shownVersion = view?.currentVersion || currentVersion || "读取中";

  return (
    <Dialog title="应用更新" onClose={onClose} busy={d.busy} size="update">
      <div className="dialog-body update-body">
        <dl className="versions">
          <div>
            <dt>当前版本</dt>
            <dd>{shownVersion}</dd>
          </div>
          {view?.version && (
            <div>
              <dt>可用版本</dt>
              <dd>{view.version}</dd>
            </div>
          )}
        </dl>
        <p className="update-status" role="status" aria-live="polite">
          {(d.busy || d.checking) && <Spinner />}
          <span>{d.title}</span>
        </p>
        {notes !== "" && (
          <div className="notes" role="region" aria-label="更新说明" tabIndex={0}>
            {notes}
          </div>
        )}
        {d.downloading && view && (
          <div className="download">
            {d.totalKnown && (
              <progress className="progress" max={view.total!} value={downloaded} aria-label="更新下载进度" />
            )}
            <p className="download-line">
              {"已下载 " + formatBytes(downloaded)}
              {d.totalKnown && " / " + formatBytes(view.total!) + " · " + d.percent + "%"}
            </p>
          </div>
        )}
        {d.blocked && <p className="help">请先停止所有预览，再更新应用。</p>}
        {d.failed && (
          <p className="form-error" role="alert">
            {error || view?.message || "更新未完成，请重试。"}
          </p>
        )}
      </div>
      <div className="dialog-actions">
        <Button data-autofocus disabled={d.busy} onClick={onClose}>
          关闭
        </Button>
        <Button
          variant="primary"
          disabled={d.busy || d.checking || d.blocked}
          onClick={() => run(d.available && !d.failed ? "install" : "check")}
        >
          {d.label}
        </Button>
      </div>
    </Dialog>
  );
}
