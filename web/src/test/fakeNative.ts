// A fake of the native side for tests: a small registry of previews behind the command bridge,
// with any command replaceable and any call holdable until the test lets it answer.
import { createApi, type Host } from "../lib/api";
import type { Preview } from "../lib/types";

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The fingerprint an https preview of the fake reports for its certificate authority. */
export const CA_FINGERPRINT = Array.from({ length: 32 }, (_, i) => (i * 7 + 16).toString(16).toUpperCase()).join(":");

export function preview(n: number, scope: "local" | "lan" = "local", urls?: string[]): Preview {
  return {
    id: `preview-${n}`,
    name: `site${n}`,
    path: `/home/me/site${n}`,
    scope,
    urls:
      urls ??
      (scope === "lan"
        ? [`http://192.168.1.20:${8000 + n}/`, `http://127.0.0.1:${8000 + n}/`]
        : [`http://127.0.0.1:${8000 + n}/`]),
    live: false,
    https: false,
    caFingerprint: null,
  };
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeNative {
  previews: Preview[] = [];
  pickerAvailable = true;
  /** The desktop's recent folders; undefined leaves the key out, as browser mode does. */
  recentFolders: string[] | undefined = undefined;
  calls: { name: string; args: Record<string, unknown> }[] = [];
  private handlers = new Map<string, Handler>();
  private nextId = 100;
  private listener: ((detail: unknown) => void) | null = null;

  constructor(previews: Preview[] = []) {
    this.previews = previews;
  }

  /** Replaces one command; the handler may return a value, a promise, or throw. */
  on(name: string, handler: Handler) {
    this.handlers.set(name, handler);
  }

  /** Holds the next calls of `name` until the returned deferred is settled. */
  hold(name: string): Deferred {
    const d = deferred();
    this.on(name, () => d.promise);
    return d;
  }

  /** Sends news from the native side, as the shell's window event would. */
  emit(detail: unknown) {
    this.listener?.(detail);
  }

  count(name: string) {
    return this.calls.filter((c) => c.name === name).length;
  }

  private builtin(name: string, args: Record<string, unknown>): unknown {
    switch (name) {
      case "preview_state":
        return {
          previews: [...this.previews],
          version: "0.1.2",
          folderPickerAvailable: this.pickerAvailable,
          ...(this.recentFolders && { recentFolders: [...this.recentFolders] }),
        };
      case "preview_start": {
        const path = String(args.path);
        if (!path.startsWith("/")) throw { code: "INVALID_FOLDER", message: "请输入本机目录的完整路径。" };
        const found = this.previews.find((p) => p.path === path);
        // A running folder takes the new live setting in place, as the registry does.
        const started = {
          ...(found ?? {
            ...preview(this.nextId++, args.scope as "local" | "lan"),
            path,
            name: path.split("/").pop()!,
          }),
          live: args.live === true,
          https: args.https === true,
          caFingerprint: args.https === true ? CA_FINGERPRINT : null,
        };
        this.previews = [started, ...this.previews.filter((p) => p !== found)];
        return { preview: started };
      }
      case "preview_stop": {
        const before = this.previews.length;
        this.previews = this.previews.filter((p) => p.id !== args.id);
        if (this.previews.length === before) throw { code: "PREVIEW_NOT_FOUND", message: "预览已经停止，请刷新列表。" };
        return { ok: true };
      }
      case "preview_pick_folder":
        return { path: null };
      case "preview_open":
      case "preview_copy":
        return { ok: true };
      default:
        throw "unknown command";
    }
  }

  host(): Host {
    return {
      isDesktop: () => true,
      invoke: async (name, args) => {
        this.calls.push({ name, args });
        const handler = this.handlers.get(name);
        return handler ? handler(args) : this.builtin(name, args);
      },
      fetch: () => Promise.reject(new Error("no network in desktop mode")),
      writeText: () => Promise.reject(new Error("no clipboard in desktop mode")),
      openUrl: () => undefined,
      listen: (listener) => {
        this.listener = listener;
        return () => {
          if (this.listener === listener) this.listener = null;
        };
      },
    };
  }

  api() {
    return createApi(this.host());
  }
}
