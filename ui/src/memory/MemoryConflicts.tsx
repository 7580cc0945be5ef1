// Conflict resolution on the Saved Memory page: one group of active items sharing a key and scope at a time, with
// Keep to confirm the winner. Values come from the health record and are shown as text.
import Button from "../components/Button";
import type { MemoryConflict, SavedMemoryItem } from "../lib/memoryCommands";
import { confidenceLabel, dateLabel } from "./savedMemoryView";

export interface MemoryConflictsProps {
  conflicts: MemoryConflict[];
  items: SavedMemoryItem[];
  index: number;
  onIndexChange: (index: number) => void;
  busy: boolean;
  onFilterToKey: (key: string) => void;
  onOpen: (itemId: number, key: string) => void;
  onKeep: (itemId: number) => void;
}

export default function MemoryConflicts(props: MemoryConflictsProps) {
  const group = props.conflicts[props.index] ?? props.conflicts[0];
  if (!group) return null;
  return (
    <div className="flex flex-col gap-3 rounded-lg border border-amber-200 bg-amber-50/50 p-3 dark:border-amber-900 dark:bg-amber-950/20">
      <div className="flex flex-wrap gap-1" role="group" aria-label="Conflict groups">
        {props.conflicts.map((conflict, index) => (
          <button
            key={`${conflict.scope}:${conflict.scope_id ?? ""}:${conflict.key}`}
            type="button"
            aria-pressed={index === props.index}
            onClick={() => props.onIndexChange(index)}
            className={`rounded-full px-2 py-0.5 text-xs font-medium ${
              index === props.index
                ? "bg-amber-600 text-white"
                : "bg-white text-slate-800 hover:bg-amber-100 dark:bg-slate-900 dark:text-slate-100 dark:hover:bg-amber-950"
            }`}
          >
            {`${conflict.key} (${conflict.item_ids.length})`}
          </button>
        ))}
      </div>
      <div className="flex flex-wrap items-center gap-3 text-sm">
        <span className="break-words">
          <span className="font-semibold">Key:</span> {group.key}
        </span>
        <span>
          <span className="font-semibold">Scope:</span> {group.scope}
          {group.scope_id != null ? `:${group.scope_id}` : ""}
        </span>
        <Button variant="secondary" onClick={() => props.onFilterToKey(group.key)}>
          Filter to key
        </Button>
      </div>
      <p className="text-xs text-slate-600 dark:text-slate-300">
        Choose the active memory to keep. Confirming a winner deprecates the matching conflicts and records the decision.
      </p>
      <div className="grid gap-2 sm:grid-cols-2">
        {group.item_ids.map((itemId, position) => {
          const item = props.items.find((entry) => entry.id === itemId);
          const value = group.values[position];
          return (
            <div
              key={itemId}
              data-conflict-item={itemId}
              className="flex flex-col gap-1 rounded-lg border border-slate-200 bg-white p-2 text-sm dark:border-slate-800 dark:bg-slate-900"
            >
              <p className="font-semibold">
                Memory #{itemId}
                {item?.pinned ? " | pinned" : ""}
              </p>
              <p className="text-xs text-slate-500 dark:text-slate-400">
                {item
                  ? [item.type, confidenceLabel(item.confidence), dateLabel(item.updated_at)].join(" | ")
                  : "Not shown in current list filters"}
              </p>
              <p className="break-words whitespace-pre-wrap">{value ? value : "(empty value)"}</p>
              <div className="flex gap-2">
                <Button variant="secondary" onClick={() => props.onOpen(itemId, group.key)}>
                  Open
                </Button>
                <Button disabled={props.busy} onClick={() => props.onKeep(itemId)}>
                  Keep
                </Button>
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
