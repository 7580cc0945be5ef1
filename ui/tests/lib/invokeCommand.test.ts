import { afterEach, describe, expect, it, vi } from "vitest";
import { cancelLongWork, hasCommandBridge, invokeCommand, listenToProgress, type ProgressEvent } from "../../src/lib/invokeCommand";
import { afterWrite, raiseChangeEvent, WORK_CHANGED_EVENT } from "../../src/lib/windowEvents";

afterEach(() => {
  delete window.__QUILLMARK_IPC__;
});

describe("invokeCommand", () => {
  it("sends exactly the name and arguments, an empty object when none are given", async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    window.__QUILLMARK_IPC__ = { invoke };
    await invokeCommand("get_capsule_status");
    await invokeCommand("open_capsule", { path: "a.db", passphrase: " p " });
    expect(invoke.mock.calls).toEqual([
      ["get_capsule_status", {}],
      ["open_capsule", { path: "a.db", passphrase: " p " }],
    ]);
  });

  it("resolves with the answer and rejects with the bridge's text unchanged", async () => {
    window.__QUILLMARK_IPC__ = {
      invoke: vi.fn((name: string) =>
        name === "get_capsule_status" ? Promise.resolve({ is_open: false }) : Promise.reject("Capsule not found"),
      ),
    };
    await expect(invokeCommand("get_capsule_status")).resolves.toEqual({ is_open: false });
    await expect(invokeCommand("open_capsule")).rejects.toBe("Capsule not found");
  });

  it("takes only the backend's command names", async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    window.__QUILLMARK_IPC__ = { invoke };
    // @ts-expect-error a misspelt name fails the type check
    await invokeCommand("get_capsul_status");
    expect(invoke).toHaveBeenCalledWith("get_capsul_status", {});
  });

  it("outside the desktop program the call rejects instead of throwing", async () => {
    expect(hasCommandBridge()).toBe(false);
    const call = invokeCommand("get_capsule_status");
    await expect(call).rejects.toBeInstanceOf(TypeError);
  });
});

describe("listenToProgress", () => {
  it("without a bridge, or with one that sends no events, listening is harmless and stopping too", () => {
    const callback = vi.fn();
    listenToProgress(callback)();
    window.__QUILLMARK_IPC__ = { invoke: vi.fn() };
    listenToProgress(callback)();
    expect(callback).not.toHaveBeenCalled();
  });

  it("hands the bridge's events to the callback until stopped", () => {
    let deliver: ((event: ProgressEvent) => void) | null = null;
    const stop = vi.fn(() => {
      deliver = null;
    });
    window.__QUILLMARK_IPC__ = {
      invoke: vi.fn(),
      listen: (callback) => {
        deliver = callback;
        return stop;
      },
    };
    const seen: ProgressEvent[] = [];
    const unlisten = listenToProgress((event) => seen.push(event));
    deliver!({ task: "import", phase: "writing", done: 3, total: 9 });
    unlisten();
    expect(stop).toHaveBeenCalledTimes(1);
    expect(deliver).toBeNull();
    expect(seen).toEqual([{ task: "import", phase: "writing", done: 3, total: 9 }]);
  });

  it("Cancel goes straight to the bridge under its own name", async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    window.__QUILLMARK_IPC__ = { invoke };
    await cancelLongWork();
    expect(invoke).toHaveBeenCalledWith("plugin:task|cancel", {});
  });
});

describe("window events after writes", () => {
  it("are raised after a write resolves, never after a failure", async () => {
    const heard = vi.fn();
    window.addEventListener(WORK_CHANGED_EVENT, heard);
    try {
      await expect(afterWrite(WORK_CHANGED_EVENT, Promise.resolve(7))).resolves.toBe(7);
      expect(heard).toHaveBeenCalledTimes(1);
      await expect(afterWrite(WORK_CHANGED_EVENT, Promise.reject("Project not found"))).rejects.toBe("Project not found");
      expect(heard).toHaveBeenCalledTimes(1);
      raiseChangeEvent(WORK_CHANGED_EVENT);
      expect(heard).toHaveBeenCalledTimes(2);
      expect(heard.mock.calls[0][0]).not.toBeInstanceOf(CustomEvent);
    } finally {
      window.removeEventListener(WORK_CHANGED_EVENT, heard);
    }
  });
});
