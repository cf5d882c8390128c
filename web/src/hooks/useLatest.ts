// A ref that always holds the latest value, for timers and listeners set up once.
import { useRef } from "react";

export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
