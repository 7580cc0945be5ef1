// One tab stop for a whole list: the active row takes Tab, the arrow keys move the active row, Home and End jump
// to the ends. A windowed list may not have the next row in the page yet, so a move first brings the row into
// view and focuses it once it is drawn.
import { useCallback, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";

export type RovingKey = string | number;

/** The row index a key moves to from `index` in a list of `count` rows, or null for a key the list leaves alone. */
export function rovingTarget(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return Math.min(index + 1, count - 1);
    case "ArrowUp":
      return Math.max(index - 1, 0);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

/** The row that takes Tab: the one last focused while it is listed, else the chosen one, else the first. */
export function activeRowKey<K extends RovingKey>(keys: readonly K[], focused: K | null, chosen: K | null): K | null {
  if (focused != null && keys.includes(focused)) return focused;
  if (chosen != null && keys.includes(chosen)) return chosen;
  return keys.length > 0 ? keys[0] : null;
}

export interface RovingListOptions<K extends RovingKey> {
  /** The rows' keys in list order. */
  keys: readonly K[];
  /** The chosen row, which takes Tab until another row has had focus. */
  chosenKey?: K | null;
  /** Brings a row into the page before it is focused (a windowed list scrolls to it). */
  revealIndex?: (index: number) => void;
  /** Enter or Space on a row that is no button itself. */
  onChoose?: (key: K) => void;
}

const ROW_ATTRIBUTE = "data-roving-key";

export function useRovingList<K extends RovingKey>({ keys, chosenKey = null, revealIndex, onChoose }: RovingListOptions<K>) {
  const [focusedKey, setFocusedKey] = useState<K | null>(null);
  const containerRef = useRef<HTMLElement | null>(null);
  // A row asked to take focus that was not in the page yet; taken after the render that draws it.
  const pendingFocus = useRef<K | null>(null);
  const active = activeRowKey(keys, focusedKey, chosenKey);

  const rowElement = useCallback((key: K): HTMLElement | null => {
    const container = containerRef.current;
    if (!container) return null;
    return container.querySelector<HTMLElement>(`[${ROW_ATTRIBUTE}="${CSS.escape(String(key))}"]`);
  }, []);

  const [, redraw] = useState(0);
  useLayoutEffect(() => {
    const key = pendingFocus.current;
    if (key == null) return;
    const element = rowElement(key);
    if (element) {
      pendingFocus.current = null;
      element.focus();
    } else if (!keys.includes(key)) {
      pendingFocus.current = null;
    }
  });

  /** Makes a row the active one and gives it focus, now or as soon as it is drawn. */
  const focusKey = useCallback(
    (key: K) => {
      const index = keys.indexOf(key);
      if (index < 0) return;
      setFocusedKey(key);
      const element = rowElement(key);
      if (element) {
        element.focus();
        return;
      }
      pendingFocus.current = key;
      revealIndex?.(index);
      redraw((count) => count + 1);
    },
    [keys, revealIndex, rowElement],
  );

  const onRowKeyDown = (key: K) => (event: KeyboardEvent<HTMLElement>) => {
    if (event.target !== event.currentTarget || event.altKey || event.ctrlKey || event.metaKey) return;
    if ((event.key === "Enter" || event.key === " ") && onChoose) {
      event.preventDefault();
      onChoose(key);
      return;
    }
    const target = rovingTarget(event.key, keys.indexOf(key), keys.length);
    if (target == null) return;
    event.preventDefault();
    focusKey(keys[target]);
  };

  /** Spread on each row's focusable element. */
  const rowProps = (key: K) => ({
    [ROW_ATTRIBUTE]: String(key),
    tabIndex: key === active ? 0 : -1,
    onFocus: (event: FocusEvent<HTMLElement>) => {
      if (event.target === event.currentTarget) setFocusedKey(key);
    },
    onKeyDown: onRowKeyDown(key),
  });

  /** The tab index of a row's other controls: reachable by Tab only in the active row. */
  const innerTabIndex = (key: K) => (key === active ? 0 : -1);

  /** The ref callback of the element holding the rows. */
  const setContainer = useCallback((element: HTMLElement | null) => {
    containerRef.current = element;
  }, []);

  return { setContainer, activeKey: active, rowProps, innerTabIndex, focusKey };
}
