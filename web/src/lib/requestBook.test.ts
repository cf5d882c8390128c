import { describe, expect, it } from "vitest";
import { RequestBook } from "./requestBook";

const state = (read: { newest(): boolean; current(): boolean; signal: AbortSignal }) => ({
  newest: read.newest(),
  current: read.current(),
  aborted: read.signal.aborted,
});

describe("request book", () => {
  it("counts only the newest read, without cancelling the older one", () => {
    const book = new RequestBook();
    const older = book.beginRead();
    const newer = book.beginRead();
    expect(state(older)).toEqual({ newest: false, current: false, aborted: false });
    expect(state(newer)).toEqual({ newest: true, current: true, aborted: false });
  });

  it.each(["begins", "ends"])("makes a read stale when a change %s on its way, yet keeps it the newest", (when) => {
    const book = new RequestBook();
    const end = when === "ends" ? book.beginChange() : null;
    const read = book.beginRead();
    if (end) end();
    else book.beginChange();
    expect(state(read)).toEqual({ newest: true, current: false, aborted: false });
    expect(book.beginRead().current()).toBe(true);
  });

  it("is changing until the last of overlapping changes has ended", () => {
    const book = new RequestBook();
    const first = book.beginChange();
    const second = book.beginChange();
    first();
    expect(book.changing()).toBe(true);
    second();
    expect(book.changing()).toBe(false);
  });

  it("on close drops every read, cancels those still running, and stays closed to them when reopened", () => {
    const book = new RequestBook();
    const settled = book.beginRead();
    settled.end();
    const running = book.beginRead();
    book.close();
    expect(book.isOpen()).toBe(false);
    expect(state(running)).toEqual({ newest: false, current: false, aborted: true });
    expect(settled.signal.aborted).toBe(false);

    book.open();
    expect(book.isOpen()).toBe(true);
    expect(running.newest()).toBe(false);
    expect(book.beginRead().current()).toBe(true);
  });
});
