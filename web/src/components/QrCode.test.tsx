// The drawn symbol is rasterised and read back by an independent decoder.
import { Resvg } from "@resvg/resvg-js";
import jsQR from "jsqr";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { QrCode, qrPath } from "./QrCode";

function decode(text: string) {
  const markup = renderToStaticMarkup(<QrCode text={text} />);
  const symbol = markup
    .match(/<svg[\s\S]*<\/svg>/)![0]
    .replace("<svg", '<svg xmlns="http://www.w3.org/2000/svg" x="16" y="16"');
  // The 240 × 240 white box with 16 px padding around the 208 × 208 symbol, as on screen.
  const box = `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240"><rect width="240" height="240" fill="#fff"/>${symbol}</svg>`;
  const image = new Resvg(box).render();
  return jsQR(new Uint8ClampedArray(image.pixels), image.width, image.height);
}

describe("address QR code", () => {
  it.each(["http://127.0.0.1:49152/", "http://192.168.1.20:8080/"])("decodes back to %s", (address) => {
    const result = decode(address);
    expect(result?.data).toBe(address);
  });

  it("draws 208 px without quiet zone, modules matching the smallest symbol", () => {
    const markup = renderToStaticMarkup(<QrCode text="http://192.168.1.20:8080/" />);
    expect(markup).toContain('width="208"');
    expect(markup).toContain('height="208"');
    // 25 bytes need version 2 (25 × 25) at level M; the finder pattern starts at the very corner.
    const { size, path } = qrPath("http://192.168.1.20:8080/");
    expect(size).toBe(25);
    expect(markup).toContain('viewBox="0 0 25 25"');
    expect(path.startsWith("M0 0h1v1h-1z")).toBe(true);
  });

  it.each([
    // 20 digits: numeric mode fits version 1 up to level Q; as bytes they would need version 2.
    ["12345678901234567890", 21, "Q"],
    // 10 bytes fit version 1 at Q but not at H.
    ["http://a/b", 21, "Q"],
    // 23 bytes need version 2, where only M holds them.
    ["http://127.0.0.1:49152/", 25, "M"],
    // Only alphanumeric characters: 5 of them fit version 1 even at H.
    ["HTTP:", 21, "H"],
  ])("encodes %s in the smallest symbol (%i modules) at the highest level that fits (%s)", (text, size, level) => {
    const symbol = qrPath(text);
    expect([symbol.size, symbol.level]).toEqual([size, level]);
    expect(decode(text)?.data).toBe(text);
  });
});
