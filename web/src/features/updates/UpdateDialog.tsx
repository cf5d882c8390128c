// The update dialog (desktop only): checks at once on opening, polls the updater every 750 ms
// while an operation runs, and cannot be closed while a download or install is under way.
import { useEffect, useRef, useState } from "react";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Spinner } from "../../components/Spinner";
import { useInterval } from "../../hooks/useInterval";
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
  const [request, setRequest] = useState<UpdateRequest | null>(null);
  const [error, setError] = useState<string | null>(null);
  const book = useRef({ open: false, request: null as UpdateRequest | null, generation: 0, poll: 0, lastPhase: "" });
  book.current.lastPhase = view?.phase ?? "";

  const run = async (kind: UpdateRequest) => {
    const b = book.current;
    if (b.request !== null) return;
    b.request = kind;
    b.generation++;
    setRequest(kind);
    setError(null);
    try {
      const answer = await (kind === "check" ? api.updateCheck() : api.updateInstall());
      if (b.open) setView(answer);
    } catch (failure) {
      if (b.open) setError(displayMessage(failure));
    } finally {
      b.generation++;
      b.request = null;
      if (b.open) setRequest(null);
    }
  };

  useEffect(() => {
    const b = book.current;
    b.open = true;
    void run("check");
    return () => {
      b.open = false;
      b.poll++;
    };
    // Opening checks exactly once; `run` reads everything else through the ref.
  }, []);

  useInterval(() => {
    const b = book.current;
    if (b.request === null && !POLLED_PHASES.has(b.lastPhase)) return;
    const number = ++b.poll;
    const generation = b.generation;
    const fresh = () => b.open && b.poll === number && b.generation === generation;
    api.updateState().then(
      (answer) => fresh() && setView(answer),
      (failure) => fresh() && setError(displayMessage(failure)),
    );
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
          onClick={() => void run(d.available && !d.failed ? "install" : "check")}
        >
          {d.label}
        </Button>
      </div>
    </Dialog>
  );
}
