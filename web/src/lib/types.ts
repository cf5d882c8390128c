// JSON shapes the native side answers with; only the fields the page reads are listed.

export type Scope = "local" | "lan";

export interface Preview {
  id: string;
  name: string;
  path: string;
  scope: Scope | string;
  urls: string[];
  /** Its pages refresh when their files change. */
  live: boolean;
  /** Its network addresses are https, for a phone that trusts this computer's certificate. */
  https: boolean;
  /** The SHA-256 of this computer's certificate authority, hex pairs joined by ":"; null without https. */
  caFingerprint: string | null;
}

export interface DesktopView {
  previews: Preview[];
  version?: string;
  folderPickerAvailable?: boolean;
  /** The desktop's last folders previewed, newest first; browser mode has none. */
  recentFolders?: string[];
}

export interface StartedPreview {
  preview: Preview;
}

export interface PickedFolder {
  path: string | null;
}

export type UpdatePhase = "idle" | "checking" | "available" | "upToDate" | "downloading" | "installing" | "error";

export interface UpdateView {
  phase: UpdatePhase;
  currentVersion?: string | null;
  version?: string | null;
  notes?: string | null;
  downloaded?: number | null;
  total?: number | null;
  message?: string | null;
}
