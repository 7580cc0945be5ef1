import { beforeEach, describe, expect, it } from "vitest";
import {
  CONTROL_SETTINGS_KEY,
  DEFAULT_CONTROL_SETTINGS,
  clampSetting,
  loadControlSettings,
  normalizeContextPackSettings,
  saveControlSettings,
} from "../../src/lib/appSettings";

function store(value: unknown) {
  localStorage.setItem(CONTROL_SETTINGS_KEY, typeof value === "string" ? value : JSON.stringify(value));
}

function stored(): Record<string, any> {
  return JSON.parse(localStorage.getItem(CONTROL_SETTINGS_KEY)!);
}

beforeEach(() => localStorage.clear());

describe("clampSetting", () => {
  it.each([
    [0, 1],
    [300, 256],
    [12.5, 13],
    [12.4, 12],
    ["40", 40],
    ["  41.5 ", 42],
    ["forty", 24],
    ["", 1],
    ["   ", 1],
    [null, 1],
    [true, 1],
    [false, 1],
    [undefined, 24],
    [{}, 24],
    [[3], 24],
    [Number.NaN, 24],
    [Number.POSITIVE_INFINITY, 24],
    ["Infinity", 24],
    ["0x20", 24],
    [-7, 1],
  ])("maxSavedMemories stored as %j gives %d", (value, expected) => {
    expect(clampSetting(value, 24, 1, 256)).toBe(expected);
  });
});

describe("loadControlSettings", () => {
  it("answers the defaults with nothing stored", () => {
    expect(loadControlSettings()).toEqual(DEFAULT_CONTROL_SETTINGS);
    expect(loadControlSettings().localApiPort).toBe(39217);
  });

  it.each([["a text that is not JSON", "{not json"], ["a JSON number", "5"], ["a JSON array", "[]"], ["JSON null", "null"]])(
    "answers the defaults for %s",
    (_name, text) => {
      store(text);
      expect(loadControlSettings()).toEqual(DEFAULT_CONTROL_SETTINGS);
    },
  );

  it.each([
    ["maxSavedMemoryChars", 150, 200],
    ["maxSavedMemoryChars", 2_000_000, 1_000_000],
    ["maxCharsPerRetrievedFragment", 100_001, 100_000],
    ["maxRetrievedFragments", "300", 256],
    ["maxSavedMemories", null, 1],
  ])("repairs a stored %s of %j to %d", (field, value, expected) => {
    store({ contextPack: { [field]: value } });
    expect(loadControlSettings().contextPack[field]).toBe(expected);
  });

  it("forces approval and key-free exports whatever is stored", () => {
    store({ memoryPolicy: { requireApprovalBeforeDurableMemory: false }, privacy: { includeApiKeysInExports: true } });
    const settings = loadControlSettings();
    expect(settings.memoryPolicy.requireApprovalBeforeDurableMemory).toBe(true);
    expect(settings.privacy.includeApiKeysInExports).toBe(false);
  });

  it("lays a partial record over the defaults section by section", () => {
    store({ privacy: { allowRemoteProviders: true }, memoryPolicy: null });
    expect(loadControlSettings()).toEqual({
      ...DEFAULT_CONTROL_SETTINGS,
      privacy: { ...DEFAULT_CONTROL_SETTINGS.privacy, allowRemoteProviders: true },
    });
  });

  it.each([0, "39217", 70000])("returns a stored localApiPort of %j unchanged", (port) => {
    store({ localApiPort: port });
    expect(loadControlSettings().localApiPort).toBe(port);
  });

  it("leaves members of the wrong kind alone outside the four numbers", () => {
    store({ privacy: { allowRemoteProviders: "yes" }, sync: { exportDir: 3 } });
    const settings = loadControlSettings();
    expect(settings.privacy.allowRemoteProviders).toBe("yes");
    expect(settings.sync.exportDir).toBe(3);
  });
});

describe("saveControlSettings", () => {
  it("stores the fixed values even when the record says otherwise", () => {
    const settings = loadControlSettings();
    settings.memoryPolicy.requireApprovalBeforeDurableMemory = false;
    settings.privacy.includeApiKeysInExports = true;
    settings.contextPack.maxSavedMemories = 999;
    saveControlSettings(settings);
    expect(stored().memoryPolicy.requireApprovalBeforeDurableMemory).toBe(true);
    expect(stored().privacy.includeApiKeysInExports).toBe(false);
    expect(stored().contextPack.maxSavedMemories).toBe(256);
  });

  it("keeps members the page does not know through a load and a save", () => {
    store({ futureFlag: { a: 1 }, contextPack: { experimental: "x" }, sync: { extra: true } });
    saveControlSettings(loadControlSettings());
    expect(stored().futureFlag).toEqual({ a: 1 });
    expect(stored().contextPack.experimental).toBe("x");
    expect(stored().sync.extra).toBe(true);
  });

  it("writes sync and the port as given, without merging defaults", () => {
    const settings = { ...loadControlSettings(), sync: { exportDir: "/tmp/out" } } as any;
    saveControlSettings(settings);
    expect(stored().sync).toEqual({ exportDir: "/tmp/out" });
    expect(loadControlSettings().sync).toEqual({ ...DEFAULT_CONTROL_SETTINGS.sync, exportDir: "/tmp/out" });
  });
});

describe("normalizeContextPackSettings", () => {
  it("completes a missing section and bounds the four numbers in order", () => {
    expect(normalizeContextPackSettings()).toEqual(DEFAULT_CONTROL_SETTINGS.contextPack);
    expect(
      normalizeContextPackSettings({ maxSavedMemories: 0, maxSavedMemoryChars: 5, maxRetrievedFragments: 0, maxCharsPerRetrievedFragment: 5 }),
    ).toMatchObject({ maxSavedMemories: 1, maxSavedMemoryChars: 200, maxRetrievedFragments: 1, maxCharsPerRetrievedFragment: 200 });
  });
});
