// A ref that holds the value of the latest drawing, for timers and listeners set up once.
import { useLayoutEffect, useRef } from "react";

export function useLatest<T>(value: T) {
  const ref = useRef(value);
  // Set once the drawing is committed, before any timer or listener can run again.
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
