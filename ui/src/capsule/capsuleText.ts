import type { CapsuleStatus } from "./capsuleTypes";

/** A timestamp in the web view's local date and time format; text that is no date stays as it is. */
export function localDateTimeText(value: string): string {
  const time = Date.parse(value);
  return Number.isNaN(time) ? value : new Date(time).toLocaleString();
}

/** The one-line description of the backend's open capsule, as Settings shows it. */
export function capsuleStatusText(status: CapsuleStatus | null | undefined): string {
  if (!status || !status.is_open) return "No capsule open.";
  const since = status.opened_at ? ` since ${localDateTimeText(status.opened_at)}` : "";
  return `Capsule open at ${status.path ?? "?"}${since}`;
}

/** The capsule manager's line on the store's last runtime status. */
export function runtimeStatusLine(status: CapsuleStatus | null | undefined): string {
  if (!status || !status.is_open) return "No capsule is unlocked in this session.";
  const when = status.opened_at ? ` at ${localDateTimeText(status.opened_at)}` : " for this session";
  return `Runtime unlocked${when}.`;
}

/** "Last opened:" value of a registry entry. */
export function lastOpenedText(value: string | null | undefined): string {
  return value ? localDateTimeText(value) : "—";
}
