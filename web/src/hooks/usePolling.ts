// Runs `poll` once at mount, then every `ms` milliseconds while the document is visible,
// and at once whenever it becomes visible again.
import { useEffect } from "react";
import { useLatest } from "./useLatest";

export function usePolling(poll: () => void, ms: number) {
  const latest = useLatest(poll);
  useEffect(() => {
    const whenVisible = () => {
      if (document.visibilityState === "visible") latest.current();
    };
    latest.current();
    const timer = window.setInterval(whenVisible, ms);
    document.addEventListener("visibilitychange", whenVisible);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", whenVisible);
    };
  }, [latest, ms]);
}
