// Windowing for long lists: past a few hundred rows only the rows near the view (and the ones that must stay,
// such as the selected and the focused row) are in the page, so a source of thousands of threads lays out
// in the time of a screenful. Short lists stay whole, so the browser's find-in-page still sees every row.
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import type { RefObject } from "react";

/** Lists longer than this are windowed. */
export const WINDOWED_FROM = 200;

export interface WindowedRowsOptions {
  count: number;
  scrollRef: RefObject<HTMLElement | null>;
  /** A row's height before it is measured. */
  estimateSize: number;
  /** Row indexes kept in the page wherever the view is. */
  keep?: readonly number[];
  /** Whether to window at all; by default when there are more than `WINDOWED_FROM` rows. */
  enabled?: boolean;
  /** Where the first row starts within the scroll box's content, for a list below other content in the box. */
  scrollMargin?: number;
}

/** Adds the kept indexes to a window's indexes, in list order and without repeats. */
export function withKeptRows(range: Range, keep: readonly number[]): number[] {
  const indexes = new Set(defaultRangeExtractor(range));
  for (const index of keep) if (index >= 0 && index < range.count) indexes.add(index);
  return [...indexes].sort((a, b) => a - b);
}

export function useWindowedRows({ count, scrollRef, estimateSize, keep = [], enabled, scrollMargin = 0 }: WindowedRowsOptions) {
  const windowed = enabled ?? count > WINDOWED_FROM;
  // The page is not built by the React compiler; the virtualizer's functions are read afresh on each render.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: windowed ? count : 0,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => estimateSize,
    overscan: 12,
    scrollMargin,
    rangeExtractor: (range) => withKeptRows(range, keep),
  });
  return { windowed, virtualizer };
}
