// A modal dialog: heading, close button, dimmed backdrop, focus kept inside while open and
// given back to where it was on close. While `busy`, Escape, the backdrop and × do nothing.
import { useEffect, useId, useRef, type ReactNode } from "react";
import { useLatest } from "../hooks/useLatest";
import { CloseIcon } from "./Icons";

export interface DialogProps {
  title: string;
  onClose: () => void;
  busy?: boolean;
  size?: "normal" | "address" | "update";
  children: ReactNode;
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function focusables(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.hasAttribute("disabled") && !el.closest("[inert]"),
  );
}

export function Dialog({ title, onClose, busy = false, size = "normal", children }: DialogProps) {
  const titleId = useId();
  const panelRef = useRef<HTMLDivElement>(null);
  // Handlers read the latest props without re-running the open/close effect.
  const latest = useLatest({ onClose, busy });

  const requestClose = () => {
    if (!latest.current.busy) latest.current.onClose();
  };

  useEffect(() => {
    const panel = panelRef.current!;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const first = panel.querySelector<HTMLElement>("[data-autofocus]");
    (first && !first.hasAttribute("disabled") ? first : panel).focus({ preventScroll: true });

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        if (!latest.current.busy) latest.current.onClose();
      } else if (event.key === "Tab") {
        const items = focusables(panel);
        if (items.length === 0) {
          event.preventDefault();
          panel.focus({ preventScroll: true });
          return;
        }
        const at = items.indexOf(document.activeElement as HTMLElement);
        const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 ? 0 : at + 1;
        event.preventDefault();
        items[next].focus();
      }
    };
    // Focus that wanders outside (a click on the page behind, a disabled button) comes back.
    const onFocusIn = (event: FocusEvent) => {
      if (event.target instanceof Node && !panel.contains(event.target)) panel.focus({ preventScroll: true });
    };
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("focusin", onFocusIn);
      if (previous?.isConnected) previous.focus({ preventScroll: true });
    };
  }, [latest]);

  return (
    <div
      className="backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) requestClose();
      }}
    >
      <div
        ref={panelRef}
        className={`dialog dialog-${size}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-busy={busy || undefined}
        tabIndex={-1}
      >
        <div className="dialog-head">
          <h2 id={titleId}>{title}</h2>
          <button
            type="button"
            className="icon-button dialog-close"
            aria-label="关闭"
            title="关闭"
            disabled={busy}
            onClick={requestClose}
          >
            <CloseIcon />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}
