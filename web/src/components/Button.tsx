// Text buttons in the page's three weights, optionally with a spinner while busy.
import type { ButtonHTMLAttributes, ComponentPropsWithRef, ReactNode } from "react";
import { Spinner } from "./Spinner";

export type ButtonProps = ComponentPropsWithRef<"button"> & {
  variant?: "primary" | "secondary" | "text";
  size?: "normal" | "small";
  busy?: boolean;
  children: ReactNode;
};

export function Button({
  variant = "secondary",
  size = "normal",
  busy = false,
  className,
  children,
  ...rest
}: ButtonProps) {
  const classes = ["button", `button-${variant}`, size === "small" ? "button-small" : "", className ?? ""];
  return (
    <button type="button" className={classes.filter(Boolean).join(" ")} {...rest}>
      {busy && <Spinner />}
      {children}
    </button>
  );
}

export type IconButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  label: string;
  tooltip: string;
  children: ReactNode;
};

/** A square button showing only an icon; its name for assistive technology is `label`. */
export function IconButton({ label, tooltip, className, children, ...rest }: IconButtonProps) {
  return (
    <button
      type="button"
      className={["icon-button", className ?? ""].filter(Boolean).join(" ")}
      aria-label={label}
      data-tooltip={tooltip}
      {...rest}
    >
      {children}
    </button>
  );
}
