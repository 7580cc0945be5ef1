import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SAVE_SPACING_MS, saveFile, saveFiles } from "../../src/lib/saveFiles";

type Click = { name: string; href: string; at: number; type: string; text: Promise<string> };

let clicks: Click[];
let blobs: Map<string, Blob>;
let revoked: string[];

beforeEach(() => {
  vi.useFakeTimers();
  clicks = [];
  blobs = new Map();
  revoked = [];
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    const url = `blob:test/${++n}`;
    blobs.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    const blob = blobs.get(this.href)!;
    expect(this.isConnected).toBe(true);
    clicks.push({ name: this.download, href: this.href, at: Date.now(), type: blob.type, text: blob.text() });
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("saveFiles", () => {
  it("starts each download in order, a pause apart, with its name, type and text", async () => {
    const start = Date.now();
    const done = saveFiles([
      { name: "quillnote-train.jsonl", content: '{"a":1}\n', type: "application/jsonl" },
      { name: "quillnote-eval.jsonl", content: "\n", type: "application/jsonl" },
      { name: "quillnote-dataset-report.json", content: "{}", type: "application/json" },
    ]);
    await vi.runAllTimersAsync();
    await done;
    expect(clicks.map((c) => [c.name, c.type, c.at - start])).toEqual([
      ["quillnote-train.jsonl", "application/jsonl", 0],
      ["quillnote-eval.jsonl", "application/jsonl", SAVE_SPACING_MS],
      ["quillnote-dataset-report.json", "application/json", 2 * SAVE_SPACING_MS],
    ]);
    expect(await Promise.all(clicks.map((c) => c.text))).toEqual(['{"a":1}\n', "\n", "{}"]);
    expect(document.querySelectorAll("a").length).toBe(0);
  });

  it("keeps a Blob URL alive while the download reads it, then frees it", async () => {
    saveFile({ name: "context-pack-metadata.json", content: new Blob(["{}"], { type: "application/json" }) });
    expect(clicks[0].type).toBe("application/json");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(revoked).toEqual([]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(revoked).toEqual([clicks[0].href]);
  });
});
