// The list column of the Saved Memory page: counts over the loaded list and one card per item shown.
import { useEffect, useRef, useState } from "react";
import Button from "../components/Button";
import { useRovingList } from "../hooks/useRovingList";
import { useWindowedRows } from "../hooks/useWindowedRows";
import EmptyState from "../components/EmptyState";
import type { SavedMemoryItem } from "../lib/memoryCommands";
import { MEMORY_TYPES } from "./savedMemoryEditor";
import { wordLabel } from "./proposalInbox";
import { confidenceLabel } from "./savedMemoryView";
import ToneChip from "./ToneChip";

export interface SavedMemoryListProps {
  /** The loaded list, before the search; the counts are taken over it. */
  items: SavedMemoryItem[];
  shown: SavedMemoryItem[];
  loading: boolean;
  /** A list load has answered; before that (loading or failed) no empty state is shown. */
  answered: boolean;
  selectedId: number | null;
  filtersActive: boolean;
  onSelect: (item: SavedMemoryItem) => void;
  onClearFilters: () => void;
  onCreate: () => void;
  onReviewProposals: () => void;
}

export default function SavedMemoryList(props: SavedMemoryListProps) {
  const { items, shown } = props;
  const pinnedCount = items.filter((item) => item.pinned).length;
  return (
    <section aria-label="Saved memory list" className="flex min-w-0 flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <h2 className="text-base font-semibold">Saved Memory</h2>
        <span className="text-xs text-slate-500 dark:text-slate-400">{shown.length} shown</span>
      </div>
      <div className="flex flex-wrap gap-1">
        {MEMORY_TYPES.map((type) => (
          <ToneChip key={type}>{`${type} ${items.filter((item) => item.type === type).length}`}</ToneChip>
        ))}
        <ToneChip tone="blue">{`pinned ${pinnedCount}`}</ToneChip>
      </div>
      {props.loading ? <p className="text-sm text-slate-500 dark:text-slate-400">Loading saved memory...</p> : null}
      {shown.length === 0 && !props.answered ? null : shown.length === 0 && !props.loading ? (
        <EmptyState
          title={props.filtersActive ? "No memory matches these filters" : "No saved memory yet"}
          description={
            props.filtersActive
              ? "Clear filters or search terms to return to the full memory set."
              : "Create a memory manually or apply reviewed proposals to build durable context."
          }
          actions={
            <>
              {props.filtersActive ? (
                <Button variant="secondary" onClick={props.onClearFilters}>
                  Clear Filters
                </Button>
              ) : null}
              <Button onClick={props.onCreate}>Create Memory</Button>
              <Button variant="secondary" onClick={props.onReviewProposals}>
                Review Proposals
              </Button>
            </>
          }
        />
      ) : (
        <SavedMemoryRows shown={shown} selectedId={props.selectedId} onSelect={props.onSelect} />
      )}
    </section>
  );
}

interface SavedMemoryRowsProps {
  shown: SavedMemoryItem[];
  selectedId: number | null;
  onSelect: (item: SavedMemoryItem) => void;
}

// A long list is windowed in a scroll box of its own; the selected card, the card holding focus and the one that
// takes Tab stay in the page wherever the view is, so focus and the selection's highlight survive a scroll. The
// list is one tab stop: the arrow keys, Home and End move between its cards.
function SavedMemoryRows({ shown, selectedId, onSelect }: SavedMemoryRowsProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const [focusedId, setFocusedId] = useState<number | null>(null);
  const shownIds = shown.map((item) => item.id);
  const revealRef = useRef<((index: number) => void) | undefined>(undefined);
  const roving = useRovingList<number>({ keys: shownIds, chosenKey: selectedId, revealIndex: (index) => revealRef.current?.(index) });
  const keep = [shownIds.indexOf(selectedId ?? -1), shownIds.indexOf(focusedId ?? -1), shownIds.indexOf(roving.activeKey ?? -1)];
  const { windowed, virtualizer } = useWindowedRows({ count: shown.length, scrollRef, estimateSize: 96, keep });
  const { setContainer } = roving;
  useEffect(() => {
    revealRef.current = windowed ? (index) => virtualizer.scrollToIndex(index, { align: "auto" }) : undefined;
  });

  const card = (item: SavedMemoryItem) => {
    const rowProps = roving.rowProps(item.id);
    return (
      <button
        type="button"
        data-item-id={item.id}
        aria-current={item.id === selectedId ? "true" : undefined}
        {...rowProps}
        onClick={() => onSelect(item)}
        onFocus={(event) => {
          rowProps.onFocus(event);
          setFocusedId(item.id);
        }}
        onBlur={() => setFocusedId((current) => (current === item.id ? null : current))}
        className={`flex w-full flex-col gap-1 rounded-lg border p-2 text-left text-sm ${
          item.id === selectedId
            ? "border-blue-500 bg-blue-50 dark:border-blue-500 dark:bg-blue-950/40"
            : "border-slate-200 bg-white hover:border-slate-300 dark:border-slate-800 dark:bg-slate-900 dark:hover:border-slate-700"
        }`}
      >
        <span className="font-semibold break-words">
          {item.pinned ? "Pinned: " : ""}
          {item.key}
        </span>
        <span className="line-clamp-2 break-words text-slate-600 dark:text-slate-300">{item.value}</span>
        <span className="flex flex-wrap items-center gap-2 text-xs text-slate-500 dark:text-slate-400">
          <ToneChip tone={item.status === "active" ? "green" : "amber"}>{item.status}</ToneChip>
          <span>{wordLabel(item.type)}</span>
          <span>
            {item.scope}
            {item.scope_id != null ? `:${item.scope_id}` : ""}
          </span>
          <span>{confidenceLabel(item.confidence)}</span>
        </span>
      </button>
    );
  };

  if (!windowed) {
    return (
      <ul ref={setContainer} className="flex flex-col gap-2" aria-label="Saved memory items">
        {shown.map((item) => (
          // Rows far below the window skip layout and paint until scrolled near.
          <li key={item.id} className="[contain-intrinsic-size:auto_5.5rem] [content-visibility:auto]">
            {card(item)}
          </li>
        ))}
      </ul>
    );
  }
  return (
    <div ref={scrollRef} className="max-h-[75vh] min-h-[20rem] overflow-y-auto pr-1">
      <ul ref={setContainer} aria-label="Saved memory items" className="relative" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((row) => (
          <li
            key={shown[row.index].id}
            data-index={row.index}
            ref={virtualizer.measureElement}
            className="absolute left-0 top-0 w-full pb-2"
            style={{ transform: `translateY(${row.start}px)` }}
          >
            {card(shown[row.index])}
          </li>
        ))}
      </ul>
    </div>
  );
}
