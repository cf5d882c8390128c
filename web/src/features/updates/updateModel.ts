// What the update dialog shows for a given updater view and request: derived values, the
// status title, the main button's label, and byte counts.
import type { UpdateView } from "../../lib/types";

export type UpdateRequest = "check" | "install";

export interface UpdateDerived {
  downloading: boolean;
  installing: boolean;
  busy: boolean;
  checking: boolean;
  available: boolean;
  failed: boolean;
  blocked: boolean;
  totalKnown: boolean;
  percent: number | null;
  title: string;
  label: string;
}

export function deriveUpdate(
  view: UpdateView | null,
  request: UpdateRequest | null,
  error: string | null,
  previewCount: number,
): UpdateDerived {
  const phase = view?.phase;
  const downloading = phase === "downloading";
  const installing = phase === "installing";
  const busy = downloading || installing || request === "install";
  const checking = phase === "checking" || request === "check";
  const available = phase === "available";
  const failed = error !== null || phase === "error";
  const blocked = available && !failed && previewCount > 0;
  const total = view?.total;
  const totalKnown = typeof total === "number" && total > 0;
  const percent = totalKnown ? Math.min(100, Math.floor(((view?.downloaded ?? 0) / total) * 100)) : null;

  const pick = (rows: [boolean, string][], otherwise: string) => rows.find(([when]) => when)?.[1] ?? otherwise;
  const title = pick(
    [
      [installing, "正在安装更新"],
      [downloading, "正在下载更新"],
      [request === "install", "正在准备更新"],
      [checking, "正在检查更新"],
      [failed, "暂时无法更新"],
      [available, "发现可用更新"],
      [phase === "upToDate", "当前已是最新版本"],
    ],
    "检查应用更新",
  );
  const label = pick(
    [
      [installing, "安装中…"],
      [downloading, "下载中…"],
      [request === "install", "准备中…"],
      [checking, "检查中…"],
      [available && !failed, "更新并重启"],
      [failed, "重试"],
      [phase === "upToDate", "重新检查"],
    ],
    "检查更新",
  );
  return { downloading, installing, busy, checking, available, failed, blocked, totalKnown, percent, title, label };
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
