// One running preview: folder, scope (and whether it refreshes by itself), preferred address
// and the row's actions.
import { Button, IconButton } from "../../components/Button";
import { CheckIcon, CopyIcon, OpenIcon, QrIcon } from "../../components/Icons";
import { openAddress, preferredAddress } from "../../lib/address";
import type { Preview } from "../../lib/types";

export interface PreviewRowProps {
  preview: Preview;
  desktop: boolean;
  stopping: boolean;
  copiedAddress: string | null;
  onOpen: (preview: Preview, url: string) => void;
  onCopy: (preview: Preview, url: string) => void;
  onShowAddresses: (preview: Preview) => void;
  onStop: (preview: Preview) => void;
}

export function scopeLabel(scope: string): string {
  return scope === "lan" ? "局域网" : "仅本机";
}

function newTab(url: string) {
  return { href: url, target: "_blank", rel: "noopener noreferrer" } as const;
}

export function PreviewRow({
  preview,
  desktop,
  stopping,
  copiedAddress,
  onOpen,
  onCopy,
  onShowAddresses,
  onStop,
}: PreviewRowProps) {
  const address = preferredAddress(preview);
  // An https preview's network address is for phones; this computer opens its loopback one.
  const target = openAddress(preview);
  const copied = address !== "" && copiedAddress === address;
  const extra = preview.urls.length - 1;
  const openLabel = "打开 " + preview.name;

  return (
    <tr className="row">
      <td className="cell-folder">
        <strong className="folder-name">{preview.name}</strong>
        <span className="folder-path" title={preview.path}>
          {preview.path}
        </span>
      </td>
      <td className="cell-scope">
        <span className="tags">
          <span className={`tag scope-${preview.scope === "lan" ? "lan" : "local"}`}>{scopeLabel(preview.scope)}</span>
          {preview.https && <span className="tag tag-https">HTTPS</span>}
          {preview.live && <span className="tag tag-live">自动刷新</span>}
        </span>
      </td>
      <td className="cell-address">
        {address !== "" &&
          (target !== address ? (
            <span className="address">{address}</span>
          ) : desktop ? (
            <button type="button" className="address" onClick={() => onOpen(preview, address)}>
              {address}
            </button>
          ) : (
            <a className="address" {...newTab(address)}>
              {address}
            </a>
          ))}
        {extra > 0 && (
          <button type="button" className="more-addresses" onClick={() => onShowAddresses(preview)}>
            {"另 " + extra + " 个地址"}
          </button>
        )}
      </td>
      <td className="cell-actions">
        <div className="actions">
          {desktop || address === "" ? (
            <IconButton
              label={openLabel}
              tooltip="打开预览"
              disabled={address === ""}
              onClick={() => onOpen(preview, target)}
            >
              <OpenIcon />
            </IconButton>
          ) : (
            <a className="icon-button" aria-label={openLabel} data-tooltip="打开预览" {...newTab(target)}>
              <OpenIcon />
            </a>
          )}
          <IconButton
            label={"复制 " + preview.name + " 的地址"}
            tooltip={copied ? "已复制" : "复制地址"}
            disabled={address === ""}
            onClick={() => onCopy(preview, address)}
          >
            {copied ? <CheckIcon /> : <CopyIcon />}
          </IconButton>
          <IconButton
            label={"查看 " + preview.name + " 的二维码"}
            tooltip="二维码"
            onClick={() => onShowAddresses(preview)}
          >
            <QrIcon />
          </IconButton>
          <Button
            className="stop"
            busy={stopping}
            disabled={stopping}
            aria-label={"停止 " + preview.name}
            onClick={() => onStop(preview)}
          >
            {stopping ? "停止中" : "停止"}
          </Button>
        </div>
      </td>
    </tr>
  );
}
