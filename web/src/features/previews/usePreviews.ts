// The main screen's state and the bookkeeping that decides which answers may still change it:
// refreshes are skipped while a start or stop runs, dropped when one began or ended meanwhile,
// and only the newest refresh counts. Nothing changes after the screen has gone.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Api } from "../../lib/api";
import { displayMessage, isCancelled } from "../../lib/errors";
import type { DesktopView, Preview, Scope } from "../../lib/types";
import { usePolling } from "../../hooks/usePolling";

export const POLL_MS = 4000;

interface Bookkeeping {
  mounted: boolean;
  generation: number;
  changesInFlight: number;
  refreshNumber: number;
  running: Set<AbortController>;
  stopping: Set<string>;
}

export function usePreviews(api: Api, notify: (text: string) => void) {
  const [view, setView] = useState<DesktopView | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [stopping, setStopping] = useState<ReadonlySet<string>>(new Set());
  const book = useRef<Bookkeeping>({
    mounted: false,
    generation: 0,
    changesInFlight: 0,
    refreshNumber: 0,
    running: new Set(),
    stopping: new Set(),
  });

  // Declared before the polling so that the screen counts as mounted for the first refresh.
  useEffect(() => {
    const b = book.current;
    b.mounted = true;
    return () => {
      b.mounted = false;
      b.refreshNumber++;
      for (const handle of b.running) handle.abort();
      b.running.clear();
    };
  }, []);

  const refresh = useCallback(async () => {
    const b = book.current;
    if (b.changesInFlight > 0) return;
    const number = ++b.refreshNumber;
    const generation = b.generation;
    const handle = new AbortController();
    b.running.add(handle);
    const current = () => b.mounted && b.refreshNumber === number && b.generation === generation;
    try {
      const answer = await api.state(handle.signal);
      if (!current()) return;
      setView(answer);
      setLoadError(null);
    } catch (error) {
      if (isCancelled(error) || !current()) return;
      setLoadError(displayMessage(error));
    } finally {
      b.running.delete(handle);
      if (b.mounted && b.refreshNumber === number) setLoading(false);
    }
  }, [api]);

  usePolling(refresh, POLL_MS);

  const retry = useCallback(() => {
    setActionError(null);
    void refresh();
  }, [refresh]);

  const beginChange = () => {
    book.current.generation++;
    book.current.changesInFlight++;
  };
  const endChange = () => {
    book.current.generation++;
    book.current.changesInFlight--;
  };

  /** Starts a preview; a failure is thrown back to the add dialog, which shows it. */
  const start = useCallback(
    async (path: string, scope: Scope) => {
      beginChange();
      try {
        const { preview } = await api.create(path, scope);
        if (!book.current.mounted) return;
        setView((v) => v && { ...v, previews: [preview, ...v.previews.filter((p) => p.id !== preview.id)] });
        setActionError(null);
        notify("已启动 " + preview.name);
      } finally {
        endChange();
      }
    },
    [api, notify],
  );

  const stop = useCallback(
    async (preview: Preview) => {
      const b = book.current;
      if (b.stopping.has(preview.id)) return;
      b.stopping.add(preview.id);
      setStopping(new Set(b.stopping));
      beginChange();
      setActionError(null);
      try {
        await api.stop(preview.id);
        if (!b.mounted) return;
        setView((v) => v && { ...v, previews: v.previews.filter((p) => p.id !== preview.id) });
        notify("已停止 " + preview.name);
      } catch (error) {
        if (b.mounted) setActionError(displayMessage(error));
      } finally {
        endChange();
        b.stopping.delete(preview.id);
        if (b.mounted) setStopping(new Set(b.stopping));
      }
    },
    [api, notify],
  );

  const open = useCallback(
    async (preview: Preview, url: string) => {
      try {
        await api.open(preview.id, url);
        if (book.current.mounted) setActionError(null);
      } catch (error) {
        if (book.current.mounted) setActionError(displayMessage(error));
      }
    },
    [api],
  );

  return { view, loading, loadError, actionError, stopping, retry, start, stop, open };
}
