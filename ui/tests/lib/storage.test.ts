import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  getStorage,
  putSessionOneShot,
  readLocalFlag,
  readLocalJson,
  readLocalText,
  readSessionJson,
  takeSessionOneShot,
  writeLocalFlag,
  writeLocalJson,
  writeSessionJson,
} from "../../src/lib/storage";

const isHandoff = (value: unknown): value is { query: string } =>
  typeof value === "object" && value !== null && typeof (value as { query?: unknown }).query === "string";

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("flags", () => {
  it.each([
    ["true", true],
    ["TRUE", false],
    ["1", false],
    ["yes", false],
    ["false", false],
    ["", false],
  ])("stored %j reads as %s even with fallback true", (stored, expected) => {
    localStorage.setItem("flag", stored);
    expect(readLocalFlag("flag", true)).toBe(expected);
  });

  it("uses the fallback only when the key is absent", () => {
    expect(readLocalFlag("missing")).toBe(false);
    expect(readLocalFlag("missing", true)).toBe(true);
  });

  it("writes the two texts", () => {
    writeLocalFlag("flag", true);
    expect(localStorage.getItem("flag")).toBe("true");
    writeLocalFlag("flag", false);
    expect(localStorage.getItem("flag")).toBe("false");
  });
});

describe("JSON values", () => {
  it.each([
    ["a missing key", null, null],
    ["an empty text", "", null],
    ["a text that is not JSON", "{oops", null],
    ["a stored 5", "5", 5],
    ["an object", '{"a":[1,2]}', { a: [1, 2] }],
  ])("reads %s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem("k", stored);
    if (stored !== null) sessionStorage.setItem("k", stored);
    expect(readLocalJson("k")).toEqual(expected);
    expect(readSessionJson("k")).toEqual(expected);
  });

  it("round-trips through both storages", () => {
    writeLocalJson("k", { n: 1 });
    writeSessionJson("k", [true]);
    expect(readLocalJson("k")).toEqual({ n: 1 });
    expect(readSessionJson("k")).toEqual([true]);
  });
});

describe("storage failures are never errors", () => {
  it("reads fall back and writes are dropped when storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(readLocalFlag("flag", true)).toBe(true);
    expect(readLocalText("text")).toBeNull();
    expect(readLocalJson("json")).toBeNull();
    expect(() => writeLocalJson("json", { big: "x" })).not.toThrow();
    expect(() => writeLocalFlag("flag", true)).not.toThrow();
    expect(() => putSessionOneShot("one", 1, {})).not.toThrow();
    expect(takeSessionOneShot("one", 1, isHandoff)).toBeNull();
  });

  it("a storage that cannot be reached is null", () => {
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(getStorage("local")).toBeNull();
    expect(getStorage("session")).toBe(window.sessionStorage);
    expect(readLocalFlag("flag", true)).toBe(true);
  });

  it("a value that cannot become JSON leaves the stored one alone", () => {
    localStorage.setItem("k", "1");
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    writeLocalJson("k", cyclic);
    expect(localStorage.getItem("k")).toBe("1");
  });
});

describe("one-shot values", () => {
  it("are handed over once", () => {
    putSessionOneShot("handoff", 1, { query: "q" });
    expect(JSON.parse(sessionStorage.getItem("handoff")!)).toEqual({ version: 1, value: { query: "q" } });
    expect(takeSessionOneShot("handoff", 1, isHandoff)).toEqual({ query: "q" });
    expect(takeSessionOneShot("handoff", 1, isHandoff)).toBeNull();
  });

  it.each([
    ["another version", JSON.stringify({ version: 2, value: { query: "q" } })],
    ["a version given as text", JSON.stringify({ version: "1", value: { query: "q" } })],
    ["a value the validator refuses", JSON.stringify({ version: 1, value: { query: 3 } })],
    ["a text that is not JSON", "{"],
    ["a bare array", "[1]"],
  ])("refuse %s and remove it all the same", (_name, stored) => {
    sessionStorage.setItem("handoff", stored);
    expect(takeSessionOneShot("handoff", 1, isHandoff)).toBeNull();
    expect(sessionStorage.getItem("handoff")).toBeNull();
  });

  it("a validator that throws counts as a refusal", () => {
    putSessionOneShot("handoff", 1, null);
    const throwing = (value: unknown): value is object => (value as { a: unknown }).a !== undefined;
    expect(takeSessionOneShot("handoff", 1, throwing)).toBeNull();
    expect(sessionStorage.getItem("handoff")).toBeNull();
  });
});
