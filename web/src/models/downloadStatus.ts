import type { DownloadState } from "@/foundation/state/types";

export type DownloadStatus = DownloadState["status"];

// A model that is neither on the disk nor on its way can be downloaded: one that
// never was, and one whose last download failed, which is the user's retry.
export function canStartDownload(status: string | undefined): boolean {
  return status !== "downloaded" && status !== "downloading";
}

// The fraction of a running download, else null.
export function downloadProgress(state: DownloadState | undefined): number | null {
  return state?.status === "downloading" ? state.progress : null;
}
