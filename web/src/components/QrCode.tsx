// The QR Code of an address: one segment in its most compact mode, level M raised when it
// fits the same version, smallest version, mask by penalty (all the encoder's defaults),
// drawn without quiet zone as one SVG path inside a white box.
import qrcodegen from "nayuki-qr-code-generator";

const LEVELS = ["L", "M", "Q", "H"] as const;

export function qrPath(text: string): { size: number; path: string; level: (typeof LEVELS)[number] } {
  const qr = qrcodegen.QrCode.encodeText(text, qrcodegen.QrCode.Ecc.MEDIUM);
  const parts: string[] = [];
  for (let y = 0; y < qr.size; y++) {
    for (let x = 0; x < qr.size; x++) {
      if (qr.getModule(x, y)) parts.push(`M${x} ${y}h1v1h-1z`);
    }
  }
  return { size: qr.size, path: parts.join(""), level: LEVELS[qr.errorCorrectionLevel.ordinal] };
}

export function QrCode({ text }: { text: string }) {
  let symbol: ReturnType<typeof qrPath>;
  try {
    symbol = qrPath(text);
  } catch {
    // Longer than any symbol holds: the address text below is still there to copy.
    return null;
  }
  const { size, path } = symbol;
  return (
    <div className="qr-box">
      <svg
        className="qr"
        width="208"
        height="208"
        viewBox={`0 0 ${size} ${size}`}
        shapeRendering="crispEdges"
        role="img"
        aria-label={`${text} 的二维码`}
      >
        <rect width={size} height={size} fill="#fff" />
        <path d={path} fill="#000" />
      </svg>
    </div>
  );
}
