// The Dataset Builder's candidate queue, windowed: only the rows near the visible part of the list are in the
// page, so a queue of thousands of candidates lays out as fast as a short one. The selected row and the row that
// holds keyboard focus are always kept, so Prev/Next and Tab never lose their place; rows stay in queue order.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";

const ROW_GAP_PX = 8;
const ESTIMATED_ROW_PX = 112;

export interface CandidateQueueListProps<T extends { id: string }> {
  rows: readonly T[];
  selectedId: string | null;
  renderRow: (row: T) => ReactNode;
}

export default function CandidateQueueList<T extends { id: string }>({ rows, selectedId, renderRow }: CandidateQueueListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const selectedIndex = selectedId == null ? -1 : rows.findIndex((row) => row.id === selectedId);
  const focusedIndex = focusedId == null ? -1 : rows.findIndex((row) => row.id === focusedId);

  // The virtualiser keeps its own mutable state; this component reads it only through its render-time calls.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATED_ROW_PX,
    gap: ROW_GAP_PX,
    overscan: 6,
    getItemKey: (index) => rows[index].id,
    // Before the list has a size of its own (and where nothing lays out), a window's worth of rows is shown.
    initialRect: { width: 480, height: 900 },
    rangeExtractor: (range: Range) => {
      const kept = new Set(defaultRangeExtractor(range));
      for (const index of [selectedIndex, focusedIndex]) if (index >= 0 && index < rows.length) kept.add(index);
      return [...kept].sort((a, b) => a - b);
    },
  });

  // A selection moved by Prev/Next (or kept while filters change) is scrolled into the list's view.
  useEffect(() => {
    if (selectedIndex >= 0) virtualizer.scrollToIndex(selectedIndex, { align: "auto" });
  }, [selectedIndex, virtualizer]);

  return (
    <div ref={scroller} className="max-h-[70vh] overflow-y-auto">
      <ul aria-label="Candidates" className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <li
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              onFocus={() => setFocusedId(row.id)}
              onBlur={() => setFocusedId((current) => (current === row.id ? null : current))}
              className="absolute left-0 top-0 w-full"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              {renderRow(row)}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
