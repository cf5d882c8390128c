import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { advance, setVisibility } from "../test/screen";
import { usePolling } from "./usePolling";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(async () => {
  await setVisibility("visible");
  vi.useRealTimers();
});

describe("usePolling", () => {
  it("keeps no timer while hidden, and restarts the period when shown again", async () => {
    const poll = vi.fn();
    renderHook(() => usePolling(poll, 4000));
    await advance(3000);
    await setVisibility("hidden");
    expect(vi.getTimerCount()).toBe(0);
    await advance(20000);
    expect(poll).toHaveBeenCalledTimes(1);

    await setVisibility("visible");
    expect(poll).toHaveBeenCalledTimes(2);
    await advance(3999);
    expect(poll).toHaveBeenCalledTimes(2);
    await advance(1);
    expect(poll).toHaveBeenCalledTimes(3);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("mounted hidden polls once and waits to be shown", async () => {
    await setVisibility("hidden");
    const poll = vi.fn();
    renderHook(() => usePolling(poll, 4000));
    expect(poll).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
    await setVisibility("visible");
    expect(poll).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("leaves no timer or listener behind after unmount", async () => {
    const poll = vi.fn();
    const { unmount } = renderHook(() => usePolling(poll, 4000));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    await setVisibility("visible");
    await advance(8000);
    expect(poll).toHaveBeenCalledTimes(1);
  });
});
