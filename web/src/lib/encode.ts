// URI-component encoding of an id. Written out rather than using encodeURIComponent, which
// throws on unpaired surrogates; TextEncoder turns those into U+FFFD instead.

const UNRESERVED = /[A-Za-z0-9\-_.!~*'()]/;

export function encodeComponent(text: string): string {
  let out = "";
  for (const byte of new TextEncoder().encode(text)) {
    const ch = String.fromCharCode(byte);
    out += byte < 0x80 && UNRESERVED.test(ch) ? ch : "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}
