// The window's keyboard shortcuts and what this program is (F1 or Ctrl+?).
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";

const SHORTCUTS: [keys: string, does: string][] = [
  ["Ctrl+N / Ctrl+O", "添加预览"],
  ["Enter", "在添加预览对话框中启动预览"],
  ["Esc", "关闭对话框"],
  ["Ctrl+W", "关闭窗口，停止所有预览"],
  ["Ctrl+Q", "退出 Tessary，停止所有预览"],
  ["F1 / Ctrl+?", "显示本面板"],
];

export function AboutDialog({ version, onClose }: { version: string | null; onClose: () => void }) {
  return (
    <Dialog title="快捷键与关于" onClose={onClose}>
      <div className="dialog-body about-body">
        <table className="shortcuts">
          <caption className="sr-only">键盘快捷键</caption>
          <tbody>
            {SHORTCUTS.map(([keys, does]) => (
              <tr key={keys}>
                <th scope="row">
                  <kbd>{keys}</kbd>
                </th>
                <td>{does}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <p className="about-line">Tessary {version ?? ""}：在浏览器和手机上预览本机的静态文件夹。</p>
        <p className="help">
          第三方组件的许可证在应用包内的 <code>Tessary.app/Contents/Resources/licenses/</code> 文件夹中。
        </p>
      </div>
      <div className="dialog-actions">
        <Button variant="primary" data-autofocus onClick={onClose}>
          关闭
        </Button>
      </div>
    </Dialog>
  );
}
