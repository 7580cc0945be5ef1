// Overlapping loads of one list: only the newest shows its answer, only while it is still wanted, and a failure
// stands until a later load of that list succeeds.
import { describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { useListLoads } from "../../../src/runs/workspace/useListLoads";
import { deferred } from "../../support/bridge";

function setUp() {
  const shown: string[] = [];
  const hook = renderHook(() => useListLoads());
  const start = (list: string, stillShown?: () => boolean) => {
    const answer = deferred<string>();
    let outcome: Promise<boolean> | undefined;
    act(() => {
      outcome = hook.result.current.load(list, list, answer.promise, (value) => shown.push(value), stillShown);
    });
    return { ...answer, outcome: outcome! };
  };
  const settle = async (step: () => void) => act(async () => {
    step();
    await Promise.resolve();
  });
  return { hook, shown, start, settle, errors: () => [...hook.result.current.errors.values()] };
}

describe("list loads", () => {
  it.each([
    ["the older answers last", ["old", "new"], ["new"]],
    ["the newer answers last", ["new", "old"], ["new"]],
  ])("show only the newest load's answer when %s", async (_case, order, expected) => {
    const { shown, start, settle } = setUp();
    const loads = { old: start("runs"), new: start("runs") };
    for (const which of order) await settle(() => loads[which as "old" | "new"].resolve(which));
    expect(shown).toEqual(expected);
    expect(await loads.old.outcome).toBe(false);
    expect(await loads.new.outcome).toBe(true);
  });

  it("keep a list's failure until a later load of the same list succeeds", async () => {
    const { start, settle, errors } = setUp();
    const failed = start("runs");
    await settle(() => failed.reject("database is locked"));
    expect(errors()).toEqual(["Could not load runs: database is locked"]);
    const other = start("sessions");
    await settle(() => other.resolve("ok"));
    expect(errors()).toEqual(["Could not load runs: database is locked"]);
    const again = start("runs");
    await settle(() => again.resolve("ok"));
    expect(errors()).toEqual([]);
  });

  it("ignore a stale failure after a newer load answered", async () => {
    const { shown, start, settle, errors } = setUp();
    const stale = start("runs");
    const fresh = start("runs");
    await settle(() => fresh.resolve("fresh"));
    await settle(() => stale.reject("late failure"));
    expect(errors()).toEqual([]);
    expect(shown).toEqual(["fresh"]);
  });

  it("drop an answer whose subject is no longer shown", async () => {
    const { shown, start, settle, errors } = setUp();
    let threadShown = true;
    const success = start("messages", () => threadShown);
    const failure = start("runs", () => threadShown);
    threadShown = false;
    await settle(() => {
      success.resolve("messages of the old thread");
      failure.reject("boom");
    });
    expect(shown).toEqual([]);
    expect(errors()).toEqual([]);
  });
});
