// The table of running previews, in the order the native side lists them.
import type { Preview } from "../../lib/types";
import { PreviewRow, type PreviewRowProps } from "./PreviewRow";

type RowActions = Omit<PreviewRowProps, "preview" | "stopping">;

export function PreviewTable({
  previews,
  stopping,
  unavailable,
  ...actions
}: RowActions & { previews: Preview[]; stopping: ReadonlySet<string>; unavailable: boolean }) {
  // While the service cannot be reached the rows are what it last said: shown dimmed, with
  // nothing to press, since their ports may be closed by now.
  return (
    <table className={unavailable ? "previews unavailable" : "previews"} inert={unavailable || undefined}>
      <caption className="sr-only">正在运行的预览</caption>
      <colgroup>
        <col className="col-folder" />
        <col className="col-scope" />
        <col className="col-address" />
        <col className="col-actions" />
      </colgroup>
      <thead>
        <tr>
          <th scope="col">文件夹</th>
          <th scope="col">访问范围</th>
          <th scope="col">访问地址</th>
          <th scope="col">
            <span className="sr-only">操作</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {previews.map((preview) => (
          <PreviewRow key={preview.id} preview={preview} stopping={stopping.has(preview.id)} {...actions} />
        ))}
      </tbody>
    </table>
  );
}
