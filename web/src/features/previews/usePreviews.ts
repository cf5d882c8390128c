// The main screen's state and which answers may still change it: refreshes are skipped while a
// start or stop runs, dropped when one began or ended meanwhile, and only the newest refresh
// counts. Nothing changes after the screen has gone.
import { useCallback, useRef, useState } from "react";
import type { Api } from "../../lib/api";
import { displayMessage, isCancelled } from "../../lib/errors";
import type { DesktopView, Preview, Scope } from "../../lib/types";
import { useLatest } from "../../hooks/useLatest";
import { usePolling } from "../../hooks/usePolling";
import { useRequestBook } from "../../hooks/useRequestBook";

export const POLL_MS = 4000;

/** Shows a short notice; `copied` is the address it tells of, if any. */
export type Notify = (text: string, copied?: string) => void;
/** Adds an item to the notice of its kind that is still shown (see useNotice). */
export type Gather = (kind: string, item: string, say: (items: string[]) => string) => void;

const sayStarted = (names: string[]) => "已启动 " + names.join("、");

/** What a start did to a preview that was already running: nothing started, a setting changed. */
function switchedText(before: Preview, after: Preview): string {
  const changes: string[] = [];
  if (before.live !== after.live) changes.push(`${after.live ? "已开启" : "已关闭"}自动刷新`);
  if (before.https !== after.https) changes.push(`${after.https ? "已开启" : "已关闭"} HTTPS`);
  return changes.length > 0 ? `${after.name} ${changes.join("，")}` : `${after.name} 已在预览中`;
}

export function usePreviews(api: Api, notify: Notify, gather: Gather) {
  const [view, setView] = useState<DesktopView | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [stopping, setStopping] = useState<ReadonlySet<string>>(new Set());
  // Read by the next click before the state above is drawn, so that a stop never runs twice.
  const stoppingNow = useRef(new Set<string>());
  // The list as last drawn, to tell a start from a switch of a running preview.
  const current = useLatest(view);
  // Before the polling, so that the book is open for the first refresh.
  const book = useRequestBook();

  const refresh = useCallback(async () => {
    if (book.changing()) return;
    const read = book.beginRead();
    try {
      const answer = await api.state(read.signal);
      if (!read.current()) return;
      setView(answer);
      setLoadError(null);
    } catch (error) {
      if (isCancelled(error) || !read.current()) return;
      setLoadError(displayMessage(error));
    } finally {
      read.end();
      if (read.newest()) setLoading(false);
    }
  }, [api, book]);

  usePolling(refresh, POLL_MS);

  const retry = useCallback(() => {
    setActionError(null);
    void refresh();
  }, [refresh]);

  /** Starts a preview; a failure is thrown back to the add dialog, which shows it. */
  const start = useCallback(
    async (path: string, scope: Scope, live: boolean, https: boolean) => {
      const end = book.beginChange();
      try {
        const { preview } = await api.start(path, scope, live, https);
        if (!book.isOpen()) return;
        const before = current.current?.previews.find((p) => p.id === preview.id);
        setView((v) => v && { ...v, previews: [preview, ...v.previews.filter((p) => p.id !== preview.id)] });
        setActionError(null);
        notify(before ? switchedText(before, preview) : "已启动 " + preview.name);
      } finally {
        end();
      }
    },
    [api, book, current, notify],
  );

  /** A preview the native side started on its own: first in the list at once, then the registry's
   * list. A launch with several folders sends one after the other: one notice names them all. */
  const added = useCallback(
    (preview: Preview) => {
      // Counts as a change, so that a refresh sent before it cannot take the row away again.
      book.beginChange()();
      const before = current.current?.previews.find((p) => p.id === preview.id);
      setView((v) => v && { ...v, previews: [preview, ...v.previews.filter((p) => p.id !== preview.id)] });
      if (before) notify(switchedText(before, preview));
      else gather("started", preview.name, sayStarted);
      void refresh();
    },
    [book, current, notify, gather, refresh],
  );

  /** Stops a preview; true once it has left the list. */
  const stop = useCallback(
    async (preview: Preview): Promise<boolean> => {
      const ids = stoppingNow.current;
      if (ids.has(preview.id)) return false;
      ids.add(preview.id);
      setStopping(new Set(ids));
      const end = book.beginChange();
      setActionError(null);
      try {
        await api.stop(preview.id);
        if (!book.isOpen()) return false;
        setView((v) => v && { ...v, previews: v.previews.filter((p) => p.id !== preview.id) });
        notify("已停止 " + preview.name);
        return true;
      } catch (error) {
        if (book.isOpen()) setActionError(displayMessage(error));
        return false;
      } finally {
        end();
        ids.delete(preview.id);
        if (book.isOpen()) setStopping(new Set(ids));
      }
    },
    [api, book, notify],
  );

  const open = useCallback(
    async (preview: Preview, url: string) => {
      try {
        await api.open(preview.id, url);
        if (book.isOpen()) setActionError(null);
      } catch (error) {
        if (book.isOpen()) setActionError(displayMessage(error));
      }
    },
    [api, book],
  );

  /** Copies an address; true when it was copied. The outcome is a notice either way. */
  const copy = useCallback(
    async (preview: Preview, url: string) => {
      try {
        await api.copy(preview.id, url);
        notify("地址已复制", url);
        return true;
      } catch (error) {
        notify(displayMessage(error));
        return false;
      }
    },
    [api, notify],
  );

  return { view, loading, loadError, actionError, stopping, retry, start, added, stop, open, copy };
}
