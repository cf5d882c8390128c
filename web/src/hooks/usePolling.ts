// Runs `poll` once at mount, then every `ms` milliseconds while the document is visible,
// and at once whenever it becomes visible again. No timer exists while the document is
// hidden, so a hidden window never wakes for it.
import { useEffect } from "react";
import { useLatest } from "./useLatest";

export function usePolling(poll: () => void, ms: number) {
  const latest = useLatest(poll);
  useEffect(() => {
    let timer: number | undefined;
    const start = () => {
      window.clearInterval(timer);
      timer = document.visibilityState === "visible" ? window.setInterval(() => latest.current(), ms) : undefined;
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") latest.current();
      start();
    };
    latest.current();
    start();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [latest, ms]);
}
