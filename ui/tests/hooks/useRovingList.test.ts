import { describe, expect, it } from "vitest";
import { activeRowKey, rovingTarget } from "../../src/hooks/useRovingList";
import { focusAfterAction } from "../../src/memory/proposalInbox";

describe("roving list keys", () => {
  it("moves one row with the arrows, stops at the ends, and jumps with Home and End", () => {
    const cases: Array<[string, number, number, number | null]> = [
      ["ArrowDown", 0, 5, 1],
      ["ArrowDown", 4, 5, 4],
      ["ArrowUp", 3, 5, 2],
      ["ArrowUp", 0, 5, 0],
      ["Home", 3, 5, 0],
      ["End", 1, 5, 4],
      ["ArrowDown", 0, 1, 0],
      ["ArrowDown", 0, 0, null],
      ["End", -1, 0, null],
      ["Enter", 2, 5, null],
      ["ArrowLeft", 2, 5, null],
    ];
    for (const [key, index, count, expected] of cases) expect([key, index, count, rovingTarget(key, index, count)]).toEqual([key, index, count, expected]);
  });

  it("gives Tab to the last focused row while listed, else the chosen row, else the first", () => {
    expect(activeRowKey([1, 2, 3], 3, 2)).toBe(3);
    expect(activeRowKey([1, 2, 3], 9, 2)).toBe(2);
    expect(activeRowKey([1, 2, 3], null, 9)).toBe(1);
    expect(activeRowKey([], 1, 1)).toBeNull();
  });
});

describe("focus after a proposal action", () => {
  it("goes to the next listed proposal, else the nearest before, else the acted-on one, else the first", () => {
    const cases: Array<[number[], number, number[], number | null]> = [
      [[5, 4, 3], 4, [5, 4, 3], 3],
      [[5, 4, 3], 4, [5, 3], 3],
      [[5, 4, 3, 2], 4, [5, 2], 2],
      [[5, 4, 3], 3, [5, 4], 4],
      [[5, 4, 3], 3, [5, 4, 3], 4],
      [[5], 5, [5], 5],
      [[5], 5, [], null],
      [[5, 4], 9, [8], 8],
    ];
    for (const [before, acted, after, expected] of cases) expect([before, acted, after, focusAfterAction(before, acted, after)]).toEqual([before, acted, after, expected]);
  });
});
