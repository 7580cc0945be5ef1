// Progress events as the page hears them, and how far the index is behind by its events and its status.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ProgressEvent } from "../../src/lib/invokeCommand";
import { indexLagOf, indexLagText, listenToTask } from "../../src/lib/longWork";

afterEach(() => {
  delete window.__QUILLMARK_IPC__;
});

describe("listening to progress", () => {
  it("without a listening transport hears nothing and can still be stopped", () => {
    window.__QUILLMARK_IPC__ = { invoke: vi.fn() };
    const stop = listenToTask("import", () => {
      throw new Error("no event expected");
    });
    expect(() => stop()).not.toThrow();
    delete window.__QUILLMARK_IPC__;
    expect(() => listenToTask("import", () => undefined)()).not.toThrow();
  });

  it("passes on the task's well-formed events only and stops through the transport's own function", () => {
    let deliver: (event: unknown) => void = () => undefined;
    const unlisten = vi.fn();
    window.__QUILLMARK_IPC__ = {
      invoke: vi.fn(),
      listen: (callback) => {
        deliver = callback as (event: unknown) => void;
        return unlisten;
      },
    };
    const heard: unknown[] = [];
    const stop = listenToTask("index", (event) => heard.push(event));
    for (const event of [
      { task: "import", phase: "reading", done: 1, total: 4 },
      null,
      "import",
      { task: "import", phase: "reading", done: "1", total: 4 },
      { task: "index", phase: "catching_up", done: 0, total: Number.NaN },
      { task: "index", phase: "rebuilding", done: 0, total: 0 },
    ]) {
      deliver(event);
    }
    expect(heard).toEqual([{ task: "index", phase: "rebuilding", done: 0, total: 0 }]);
    stop();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});

describe("the index's lag", () => {
  const status = (indexed: number, total: number) => ({ indexed_docs: indexed, db_messages: total });
  it.each([
    ["no status and no event", null, null, null],
    ["a status that is level", status(5, 5), null, null],
    ["a status with more documents than messages (a rebuild's work, not a lag)", status(7, 5), null, null],
    ["a status that is behind", status(2, 5), null, { phase: "catching_up", done: 2, total: 5 }],
    ["a worker event that is behind, over a level status", status(5, 5), { task: "index", phase: "catching_up", done: 3, total: 9 }, { phase: "catching_up", done: 3, total: 9 }],
    ["a rebuild's event", null, { task: "index", phase: "rebuilding", done: 10, total: 40 }, { phase: "rebuilding", done: 10, total: 40 }],
    ["an idle worker, over a status read before it caught up", status(2, 5), { task: "index", phase: "catching_up", done: 0, total: 0 }, null],
    ["level counts but edits not applied", { ...status(5, 5), pending_changes: 3 }, null, { phase: "catching_up", done: null, total: null, pendingChanges: 3 }],
    ["a worker at work on level counts", { ...status(5, 5), catching_up: true }, null, { phase: "catching_up", done: null, total: null }],
    ["a full build, whose counts come with its events", { ...status(5, 5), rebuilding: true, catching_up: true }, null, { phase: "rebuilding", done: null, total: null }],
  ])("with %s", (_label, read, event, lag) => {
    expect(indexLagOf(read, event as ProgressEvent | null)).toEqual(lag);
  });

  it.each([
    [{ phase: "catching_up", done: 40, total: 1250 }, "The index is still catching up: 40 of 1,250 messages indexed."],
    [{ phase: "rebuilding", done: 0, total: 7 }, "Rebuilding the index: 0 of 7 messages indexed."],
    [{ phase: "rebuilding", done: null, total: null }, "Rebuilding the index..."],
    [{ phase: "catching_up", done: null, total: null, pendingChanges: 1 }, "The index is still catching up: 1 change not applied yet."],
    [{ phase: "catching_up", done: null, total: null, pendingChanges: 2400 }, "The index is still catching up: 2,400 changes not applied yet."],
    [{ phase: "catching_up", done: null, total: null }, "The index is still catching up."],
  ] as const)("reads %o as %s", (lag, text) => {
    expect(indexLagText(lag)).toBe(text);
  });
});
