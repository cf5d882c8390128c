// The short notice at the bottom of the window and the address it may refer to. Every new
// notice restarts the timer, also when its text is the same as before. Notices of one kind that
// follow each other while one is shown (several folders started at once) become one notice that
// names them all, so none is lost behind the next.
import { useCallback, useEffect, useState } from "react";

export const NOTICE_MS = 2600;

interface NoticeState {
  text: string | null;
  copied: string | null;
  serial: number;
  kind: string | null;
  items: string[];
}

export function useNotice() {
  const [state, setState] = useState<NoticeState>({ text: null, copied: null, serial: 0, kind: null, items: [] });

  useEffect(() => {
    if (state.text === null && state.copied === null) return;
    const timer = window.setTimeout(
      () => setState((s) => ({ text: null, copied: null, serial: s.serial + 1, kind: null, items: [] })),
      NOTICE_MS,
    );
    return () => window.clearTimeout(timer);
  }, [state]);

  const show = useCallback((text: string, copied?: string) => {
    setState((s) => ({ text, copied: copied ?? s.copied, serial: s.serial + 1, kind: null, items: [] }));
  }, []);

  /** Adds `item` to the notice of its `kind` still shown, or starts one; `say` words the list. */
  const gather = useCallback((kind: string, item: string, say: (items: string[]) => string) => {
    setState((s) => {
      const items = s.kind === kind && s.text !== null ? [...s.items.filter((i) => i !== item), item] : [item];
      return { text: say(items), copied: s.copied, serial: s.serial + 1, kind, items };
    });
  }, []);

  return { notice: state.text, copied: state.copied, show, gather };
}
