// A preview's addresses: the QR code of the selected one, the choice among them, and copying.
import { useId, useState } from "react";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { ChevronIcon } from "../../components/Icons";
import { QrCode } from "../../components/QrCode";
import { certificateAddress, fingerprintLines, isLoopback, preferredAddress } from "../../lib/address";
import type { Preview } from "../../lib/types";

export interface AddressDialogProps {
  preview: Preview;
  onCopy: (preview: Preview, url: string) => Promise<boolean>;
  onClose: () => void;
}

// The native side lists only private-range addresses for a phone: with none, the machine may
// still be online, through a public address, a VPN or a container bridge alone.
const NO_PHONE_ADDRESS =
  "未找到手机可以访问的地址：这台电脑没有局域网地址。请确认电脑和手机连接同一个 Wi-Fi 或路由器（VPN、公网地址不能用于手机访问）。";

function helpText(preview: Preview, selected: string, copyFailed: boolean): string | null {
  const hasNetwork = preview.urls.some((u) => !isLoopback(u));
  if (copyFailed) return "无法自动复制，请选中访问地址手动复制。";
  if (preview.scope === "local") return "仅本机可访问；手机访问请使用局域网预览。";
  if (hasNetwork && isLoopback(selected)) return "这是本机地址，手机访问请选择局域网地址。";
  if (!hasNetwork) return NO_PHONE_ADDRESS;
  return null;
}

// How a phone comes to trust this computer's certificate authority: its download address as a
// code, the fingerprint to compare, and the steps on each system.
function CertificateSection({ address, fingerprint }: { address: string; fingerprint: string }) {
  const titleId = useId();
  const download = certificateAddress(address);
  return (
    <section className="certificate" aria-labelledby={titleId}>
      <h3 id={titleId} className="certificate-title">
        在手机上安装证书
      </h3>
      <p className="help">首次使用时，用手机扫描下面的二维码下载本机证书，再按步骤安装并信任它。</p>
      <QrCode text={download} />
      <p className="address-single">{download}</p>
      <p className="field-label">证书指纹（SHA-256）</p>
      <p className="fingerprint">
        {fingerprintLines(fingerprint).map((line) => (
          <span key={line}>{line}</span>
        ))}
      </p>
      <p className="help certificate-warning">
        下载本身没有加密保护：安装前请确认手机上显示的指纹与这里的完全一致，不一致时不要安装。
      </p>
      <div className="certificate-steps">
        <h4>Android</h4>
        <ol>
          <li>扫码下载证书文件 ca.crt。</li>
          <li>
            打开“设置” → “安全” → “加密与凭据” → “安装证书” → “CA
            证书”，选择下载的文件（各品牌菜单名称略有不同，可在设置中搜索“CA 证书”）。
          </li>
          <li>在“受信任的凭据” → “用户”中核对指纹后即可使用。</li>
        </ol>
        <h4>iOS</h4>
        <ol>
          <li>用 Safari 扫码打开下载地址，允许下载配置描述文件。</li>
          <li>打开“设置” → “通用” → “VPN 与设备管理”，安装下载的描述文件，并核对指纹。</li>
          <li>打开“设置” → “通用” → “关于本机” → “证书信任设置”，为该证书打开“完全信任”。</li>
        </ol>
      </div>
    </section>
  );
}

export function AddressDialog({ preview, onCopy, onClose }: AddressDialogProps) {
  const selectId = useId();
  const preferred = preferredAddress(preview);
  const [choice, setChoice] = useState(preferred);
  const [copy, setCopy] = useState<"none" | "copied" | "failed">("none");
  const available = preview.urls.includes(choice);
  const selected = available ? choice : preferred;

  // A refresh that took the chosen address away sends the choice back to the preferred one
  // (set while drawing, so the stale choice is never shown).
  if (!available && (choice !== preferred || copy !== "none")) {
    setChoice(preferred);
    setCopy("none");
  }

  const select = (url: string) => {
    setChoice(url);
    setCopy("none");
  };

  const copyAddress = async () => {
    const url = selected;
    const ok = await onCopy(preview, url);
    setCopy(ok ? "copied" : "failed");
  };

  const several = preview.urls.length > 1;
  // A phone cannot reach this computer's loopback: no code to scan for it on a network preview.
  const drawQr = selected !== "" && !(preview.scope === "lan" && isLoopback(selected));
  const help = helpText(preview, selected, copy === "failed");
  return (
    <Dialog title="访问地址" onClose={onClose} size="address">
      <div className="dialog-body address-body">
        <p className="muted address-name">{preview.name}</p>
        {drawQr && <QrCode text={selected} />}
        {several ? (
          <div className="field">
            <label className="field-label" htmlFor={selectId}>
              选择地址
            </label>
            <div className="select">
              <select id={selectId} value={selected} onChange={(event) => select(event.target.value)}>
                {preview.urls.map((url) => (
                  <option key={url} value={url}>
                    {url}
                  </option>
                ))}
              </select>
              <ChevronIcon />
            </div>
          </div>
        ) : (
          <p className="address-single">{selected}</p>
        )}
        {help && <p className="help address-help">{help}</p>}
        {copy === "failed" && several && <p className="manual-copy">{selected}</p>}
        {preview.https && drawQr && preview.caFingerprint && (
          <CertificateSection address={selected} fingerprint={preview.caFingerprint} />
        )}
      </div>
      <div className="dialog-actions">
        <Button onClick={onClose}>关闭</Button>
        <Button variant="primary" data-autofocus disabled={selected === ""} onClick={() => void copyAddress()}>
          {copy === "copied" ? "已复制" : "复制地址"}
        </Button>
      </div>
    </Dialog>
  );
}
