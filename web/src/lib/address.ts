// Which of a preview's addresses the page offers first.
import type { Preview } from "./types";

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

export function isLoopback(address: string): boolean {
  try {
    return LOOPBACK_HOSTS.has(new URL(address).hostname);
  } catch {
    // Something that is not a URL must never be offered to a phone as a network address.
    return true;
  }
}

export function preferredAddress(preview: Pick<Preview, "scope" | "urls">): string {
  const urls = preview.urls;
  const wanted = preview.scope === "lan" ? urls.find((u) => !isLoopback(u)) : urls.find(isLoopback);
  return wanted ?? urls[0] ?? "";
}
