// Texts of the saved-memory preview shared by the chat composer and the preview dialog.
import type { InjectionCandidate } from "../lib/memoryCommands";
import type { SavedMemoryInjection } from "../lib/contextPack";

/** One saved-memory item the injection would send. */
export type PreviewItem = InjectionCandidate;

export function previewItems(preview: SavedMemoryInjection | null | undefined): PreviewItem[] {
  return Array.isArray(preview?.items) ? (preview.items as PreviewItem[]) : [];
}

/** "p{project} / t{thread}", with "-" for a missing id. */
export function memoryScopeLabel(projectId: number | null | undefined, threadId: number | null | undefined): string {
  return `p${projectId ?? "-"} / t${threadId ?? "-"}`;
}

export function scopeCounts(items: readonly PreviewItem[]): string {
  const count = (scope: string) => items.filter((item) => item.scope === scope).length;
  return `scope: g${count("global")}/p${count("project")}/t${count("thread")}`;
}

export function itemDetail(item: PreviewItem): string {
  let text = `id ${item.id}`;
  if (item.scope_id != null) text += ` | scope_id ${item.scope_id}`;
  if (typeof item.confidence === "number") text += ` | confidence ${item.confidence.toFixed(2)}`;
  if (item.pinned) text += " | pinned";
  return text;
}
