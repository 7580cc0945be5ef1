import { describe, expect, it } from "vitest";
import { createStore } from "../../src/lib/createStore";

describe("createStore", () => {
  it("lays a patch over a new state object, tells listeners after the change and stops after unsubscribe", () => {
    const store = createStore({ count: 0, label: "a" });
    const before = store.getState();
    const seen: Array<{ count: number; label: string }> = [];
    const unsubscribe = store.subscribe(() => seen.push(store.getState()));

    store.setState({ count: 1 });
    unsubscribe();
    store.setState({ label: "b" });

    // A new object on each change is what lets useSyncExternalStore see it; the old one stays as it was.
    expect(before).toEqual({ count: 0, label: "a" });
    expect(seen).toEqual([{ count: 1, label: "a" }]);
    expect(store.getState()).toEqual({ count: 1, label: "b" });
  });
});
