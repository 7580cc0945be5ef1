// Saves files the page made (exports, reports, packages) as downloads: an anchor with a download
// name over a Blob URL. In the desktop program the shell asks where to save each one; in a
// browser the browser's download settings apply.
//
// The window's engine turns each such click into a navigation of the page before it becomes a
// download, and a second click in the same moment cancels the first one's: several files are
// therefore started one after another, a short pause apart.

export type SavedFile = { name: string; content: string | Blob; type?: string };

export const SAVE_SPACING_MS = 250;
// The download reads the Blob after the click returns: keep its URL alive a while.
const REVOKE_AFTER_MS = 60_000;

export function saveFile({ name, content, type = "application/octet-stream" }: SavedFile): void {
  const blob = typeof content === "string" ? new Blob([content], { type }) : content;
  const url = URL.createObjectURL(blob);
  const anchor = document.createElement("a");
  anchor.href = url;
  anchor.download = name;
  anchor.style.display = "none";
  document.body.append(anchor);
  anchor.click();
  anchor.remove();
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
}

/** Saves each file in order, `SAVE_SPACING_MS` apart; resolves once the last one has started. */
export async function saveFiles(files: SavedFile[]): Promise<void> {
  for (let i = 0; i < files.length; i++) {
    if (i > 0) await new Promise((resolve) => setTimeout(resolve, SAVE_SPACING_MS));
    saveFile(files[i]);
  }
}
