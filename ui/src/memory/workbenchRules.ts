// The Workbench's decisions as plain functions: the recommended next step, the texts it derives from records,
// and the export request it sends.
import type { ControlSettings } from "../lib/appSettings";
import type {
  ExportProfile,
  LocalMemoryApiRequest,
  LocalMemoryApiStatus,
  MemoryExportRequest,
  MemoryHealthExport,
  MemoryProposal,
  SavedMemoryInjection,
  SavedMemoryItem,
} from "../lib/memoryCommands";

export const DEFAULT_LOCAL_API_PORT = 39217;
export const CURRENT_MEMORY_LIMIT = 8;
export const PROPOSAL_INBOX_LIMIT = 6;

export interface NextStep {
  to: string;
  label: string;
  detail: string;
}

/** The first rule that holds wins; without health there is no step. */
export function recommendedNextStep(health: MemoryHealthExport | null): NextStep | null {
  if (!health) return null;
  const conflicts = health.conflict_count;
  if (conflicts > 0) {
    return {
      to: "/memory",
      label: "Resolve memory conflicts",
      detail: `${conflicts} conflict${conflicts === 1 ? "" : "s"} need a clear active source of truth.`,
    };
  }
  const pending = health.pending_proposal_count;
  if (pending > 0) {
    return {
      to: "/proposals?status=pending",
      label: "Review memory proposals",
      detail: `${pending} proposal${pending === 1 ? " is" : "s are"} waiting for an explicit decision.`,
    };
  }
  const unconfirmed = health.old_unconfirmed_count;
  if (unconfirmed > 0) {
    return {
      to: "/memory",
      label: "Confirm saved memory",
      detail: `${unconfirmed} older memor${unconfirmed === 1 ? "y needs" : "ies need"} confirmation.`,
    };
  }
  if (health.active_count === 0) {
    return {
      to: "/memory",
      label: "Create the first saved memory",
      detail: "Add one durable instruction or preference, then preview how it enters model context.",
    };
  }
  return {
    to: "/evals",
    label: "Evaluate current behavior",
    detail: "Memory health is clear. Score representative model runs before building the next dataset.",
  };
}

/** "Never" for no time, the text itself when it is no date, else the local date and time. */
export function displayTime(value: string | null | undefined): string {
  if (!value) return "Never";
  const time = Date.parse(value);
  return Number.isNaN(time) ? value : new Date(time).toLocaleString();
}

/** The lifecycle strip reloads when one of these counts changes. */
export function lifecycleRefreshKey(health: MemoryHealthExport | null): string {
  return [health?.active_count ?? 0, health?.pending_proposal_count ?? 0, health?.conflict_count ?? 0].join(":");
}

export function currentMemoryItems(items: readonly SavedMemoryItem[]): SavedMemoryItem[] {
  return items.filter((item) => item.status === "active").slice(0, CURRENT_MEMORY_LIMIT);
}

export function inboxProposals(proposals: readonly MemoryProposal[]): MemoryProposal[] {
  return proposals.filter((proposal) => proposal.status === "pending").slice(0, PROPOSAL_INBOX_LIMIT);
}

export function scopeText(item: Pick<SavedMemoryItem, "scope" | "scope_id">): string {
  return item.scope_id == null ? item.scope : `${item.scope}:${item.scope_id}`;
}

export function previewPayloadText(preview: SavedMemoryInjection | null): string {
  const payload = preview?.payload.trim() ?? "";
  return payload === "" ? "No saved memory selected for this query." : payload;
}

export function previewSummary(preview: SavedMemoryInjection): string {
  return `${preview.selected_count} items · about ${preview.token_estimate} tokens · ${preview.truncated ? "truncated" : "within caps"}`;
}

/** Starting when stopped (or unknown), stopping when running; the port is the running one, else the default. */
export function localApiSwitchRequest(status: LocalMemoryApiStatus | null): LocalMemoryApiRequest {
  return { enabled: !(status?.enabled ?? false), port: status?.port ?? DEFAULT_LOCAL_API_PORT };
}

export const DGX_EXPORT_BLOCKED = "Enable direct DGX write in Settings > Privacy before using DGX export.";

/**
 * The export the Workbench sends for the dialog's answer. Without a folder from the dialog a portable export
 * takes the Workbench's own folder input and a DGX export the DGX folder setting, never the portable folder;
 * when that is empty too the backend picks the profile's default.
 */
export function workbenchExportRequest(
  profile: ExportProfile,
  dialogFolder: string | null,
  workbenchFolder: string,
  settings: ControlSettings,
): { req: MemoryExportRequest } | { error: string } {
  if (profile === "dgx" && settings.privacy.directDgxWriteEnabled !== true) return { error: DGX_EXPORT_BLOCKED };
  const fallback = profile === "dgx" ? String(settings.sync.dgxExportDir ?? "") : workbenchFolder;
  const folder = dialogFolder ?? fallback.trim();
  return { req: { profile, export_dir: folder === "" ? null : folder } };
}
