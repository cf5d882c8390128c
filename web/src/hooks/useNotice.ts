// The short notice at the bottom of the window and the address it may refer to. Every new
// notice restarts the timer, also when its text is the same as before.
import { useCallback, useEffect, useState } from "react";

export const NOTICE_MS = 2600;

interface NoticeState {
  text: string | null;
  copied: string | null;
  serial: number;
}

export function useNotice() {
  const [state, setState] = useState<NoticeState>({ text: null, copied: null, serial: 0 });

  useEffect(() => {
    if (state.text === null && state.copied === null) return;
    const timer = window.setTimeout(
      () => setState((s) => ({ text: null, copied: null, serial: s.serial + 1 })),
      NOTICE_MS,
    );
    return () => window.clearTimeout(timer);
  }, [state]);

  const show = useCallback((text: string, copied?: string) => {
    setState((s) => ({ text, copied: copied ?? s.copied, serial: s.serial + 1 }));
  }, []);

  return { notice: state.text, copied: state.copied, show };
}
