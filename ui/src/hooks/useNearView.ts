// Tells a component when its element has come within a margin of the visible area, once. One observer per
// margin serves every element, so a long list does not hold an observer per row.
import { useEffect, useRef, useState, type RefObject } from "react";

type Callback = () => void;
const observers = new Map<string, { observer: IntersectionObserver; callbacks: Map<Element, Callback> }>();

function observe(element: Element, margin: string, callback: Callback): () => void {
  let entry = observers.get(margin);
  if (!entry) {
    const callbacks = new Map<Element, Callback>();
    const observer = new IntersectionObserver(
      (seen) => {
        for (const item of seen) {
          if (!item.isIntersecting) continue;
          const notify = callbacks.get(item.target);
          callbacks.delete(item.target);
          observer.unobserve(item.target);
          notify?.();
        }
      },
      { rootMargin: margin },
    );
    entry = { observer, callbacks };
    observers.set(margin, entry);
  }
  const { observer, callbacks } = entry;
  callbacks.set(element, callback);
  observer.observe(element);
  return () => {
    callbacks.delete(element);
    observer.unobserve(element);
  };
}

/** A ref for the element and whether it has come near; without an observer in the browser, near at once. */
export function useNearView<T extends Element>(margin = "240px"): [RefObject<T | null>, boolean] {
  const ref = useRef<T | null>(null);
  const [near, setNear] = useState(() => typeof IntersectionObserver === "undefined");
  useEffect(() => {
    if (near || !ref.current) return;
    return observe(ref.current, margin, () => setNear(true));
  }, [near, margin]);
  return [ref, near];
}
