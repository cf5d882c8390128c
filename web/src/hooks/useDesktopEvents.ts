// The desktop shell's news for the screen: one handler per kind of event, subscribed once for
// the screen's whole life and always calling the latest drawing's handlers.
import { useEffect } from "react";
import type { Api, DesktopEvent } from "../lib/api";
import { useLatest } from "./useLatest";

export interface DesktopEventHandlers {
  started: (event: Extract<DesktopEvent, { type: "started" }>) => void;
  startFailed: (event: Extract<DesktopEvent, { type: "startFailed" }>) => void;
  dropped: (event: Extract<DesktopEvent, { type: "dropped" }>) => void;
  dragOver: (event: Extract<DesktopEvent, { type: "dragOver" }>) => void;
}

export function useDesktopEvents(api: Api, handlers: DesktopEventHandlers) {
  const latest = useLatest(handlers);
  useEffect(
    () =>
      api.events((event) => {
        switch (event.type) {
          case "started":
            return latest.current.started(event);
          case "startFailed":
            return latest.current.startFailed(event);
          case "dropped":
            return latest.current.dropped(event);
          case "dragOver":
            return latest.current.dragOver(event);
        }
      }),
    [api, latest],
  );
}
