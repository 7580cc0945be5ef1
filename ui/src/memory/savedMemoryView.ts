// What the Saved Memory page derives from its filters and the loaded records: the list request, the search over
// the loaded items, display texts, and the observed-behaviour figures and warnings of one item.
import { localDateText, localDateTimeText } from "./localDates";

export const SAVED_MEMORY_LIST_LIMIT = 500;
export const DECISION_LIST_LIMIT = 50;

export interface SavedMemoryFilters {
  scope: string;
  type: string;
  status: string;
  /** "all", "pinned" or "unpinned". */
  pin: string;
  search: string;
}

export const DEFAULT_SAVED_MEMORY_FILTERS: Readonly<SavedMemoryFilters> = Object.freeze({
  scope: "all",
  type: "all",
  status: "all",
  pin: "all",
  search: "",
});

/** Clear Filters returns to the active memory set, not to every status. */
export const CLEARED_SAVED_MEMORY_FILTERS: Readonly<SavedMemoryFilters> = Object.freeze({
  ...DEFAULT_SAVED_MEMORY_FILTERS,
  status: "active",
});

interface SearchableItem {
  key: string;
  value: string;
  tags: string | null;
  source_kind: string;
}

function orNull(value: string): string | null {
  return value === "all" ? null : value;
}

export function listItemsRequest(filters: SavedMemoryFilters) {
  return {
    scope: orNull(filters.scope),
    type: orNull(filters.type),
    status: orNull(filters.status),
    pinned: filters.pin === "pinned" ? true : filters.pin === "unpinned" ? false : null,
    limit: SAVED_MEMORY_LIST_LIMIT,
    offset: 0,
  };
}

export function savedMemoryFiltersActive(filters: SavedMemoryFilters): boolean {
  return (
    filters.scope !== "all" ||
    filters.type !== "all" ||
    filters.status !== "all" ||
    filters.pin !== "all" ||
    filters.search.trim() !== ""
  );
}

/** The loaded items whose key, value, tags and source kind hold the search text, ignoring case. */
export function searchItems<T extends SearchableItem>(items: readonly T[], search: string): T[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return [...items];
  return items.filter((item) =>
    [item.key, item.value, item.tags ?? "", item.source_kind].join("\n").toLowerCase().includes(needle),
  );
}

export function confidenceLabel(confidence: number | null | undefined): string {
  return confidence == null || !Number.isFinite(confidence) ? "-" : `${Math.round(confidence * 100)}%`;
}

function parsedDate(text: string | null | undefined): Date | null {
  if (text == null || text === "") return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function dateLabel(text: string | null | undefined): string {
  const date = parsedDate(text);
  return date ? localDateText(date) : "-";
}

export function dateTimeLabel(text: string | null | undefined): string {
  const date = parsedDate(text);
  return date ? localDateTimeText(date) : "-";
}

/** The `itemId` query value when it is a positive finite number, else null. */
export function itemIdParam(text: string | null): number | null {
  if (text == null || text.trim() === "") return null;
  const id = Number(text);
  return Number.isFinite(id) && id > 0 ? id : null;
}

export interface ActivationFigures {
  considered_count?: number;
  selected_count?: number;
  helpful_count?: number;
  harmful_count?: number;
  irrelevant_count?: number;
}

/** Selected divided by considered as the nearest whole percent, or "n/a" when nothing was considered. */
export function selectionRate(stats: ActivationFigures | null | undefined): string {
  const considered = stats?.considered_count ?? 0;
  if (considered <= 0) return "n/a";
  return `${Math.round(((stats?.selected_count ?? 0) / considered) * 100)}%`;
}

export const HARMFUL_WARNING =
  "This memory has harmful influence feedback. Review its scope/value or deprecate it before relying on it broadly.";
export const IRRELEVANT_WARNING =
  "Irrelevant feedback exceeds helpful feedback. The scope or activation policy may be too broad.";

export function behaviourWarnings(status: string, stats: ActivationFigures | null | undefined): string[] {
  const warnings: string[] = [];
  if (status === "active" && (stats?.harmful_count ?? 0) > 0) warnings.push(HARMFUL_WARNING);
  if ((stats?.irrelevant_count ?? 0) > (stats?.helpful_count ?? 0)) warnings.push(IRRELEVANT_WARNING);
  return warnings;
}

/** A count with its noun, singular for exactly one ("1 conflict", "2 conflicts"). */
export function countText(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

export function conflictChip(count: number): string {
  return `Resolve ${count} ${count === 1 ? "conflict" : "conflicts"}`;
}
