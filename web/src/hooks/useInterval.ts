// Calls `tick` every `ms` milliseconds while the component is mounted.
import { useEffect } from "react";
import { useLatest } from "./useLatest";

export function useInterval(tick: () => void, ms: number) {
  const latest = useLatest(tick);
  useEffect(() => {
    const timer = window.setInterval(() => latest.current(), ms);
    return () => window.clearInterval(timer);
  }, [latest, ms]);
}
