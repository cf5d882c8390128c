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

/** What this computer opens: an https preview's loopback address, since its own browser does
 * not trust the certificate and needs no https there; any other preview's preferred one. */
export function openAddress(preview: Pick<Preview, "scope" | "urls" | "https">): string {
  if (preview.https) {
    const local = preview.urls.find(isLoopback);
    if (local !== undefined) return local;
  }
  return preferredAddress(preview);
}

/** Where a phone fetches this computer's CA certificate: plain http on the address it uses,
 * since it cannot trust the https one before it has installed the certificate. */
export function certificateAddress(url: string): string {
  const { host } = new URL(url);
  return `http://${host}/.tessary/ca.crt`;
}

/** A SHA-256 fingerprint ("AB:CD:…") in lines of eight pairs, as phones show it. */
export function fingerprintLines(fingerprint: string): string[] {
  const pairs = fingerprint.split(":");
  const lines: string[] = [];
  for (let i = 0; i < pairs.length; i += 8) lines.push(pairs.slice(i, i + 8).join(" "));
  return lines;
}
