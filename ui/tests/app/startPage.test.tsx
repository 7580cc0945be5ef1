import { afterEach, describe, expect, it, vi } from "vitest";
import { act, waitFor } from "@testing-library/react";
import type { Root } from "react-dom/client";

vi.mock("../../src/onboarding/FirstRunOnboarding", () => ({ default: () => <p>onboarding view</p> }));

let root: Root | undefined;
afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  delete window.__QUILLMARK_IPC__;
  document.body.innerHTML = "";
});

describe("startPage", () => {
  it("renders nothing until the key restore ends, reads the registry beside it once, and renders after a failed restore", async () => {
    window.matchMedia = vi.fn(() => ({ matches: false, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList);
    let failStatus!: (reason: unknown) => void;
    const invoke = vi.fn((name: string) => {
      if (name === "get_credential_store_status") return new Promise((_resolve, reject) => (failStatus = reject));
      return Promise.reject("not in this test");
    });
    window.__QUILLMARK_IPC__ = { invoke };
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const element = document.createElement("div");
    document.body.appendChild(element);

    const { startPage } = await import("../../src/app/startPage");
    const started = startPage(element);
    await Promise.resolve();
    // The capsule reads do not wait for the restore; the page does.
    expect(invoke.mock.calls.map(([name]) => name).sort()).toEqual(["get_capsule_registry", "get_capsule_status", "get_credential_store_status"]);
    expect(element.childElementCount).toBe(0);

    failStatus("Secret Service is locked");
    root = await started;
    expect(logged).toHaveBeenCalledWith("Provider credential initialization failed:", "Secret Service is locked");
    await waitFor(() => expect(element.querySelector('aside[aria-label="Main navigation"]')).not.toBeNull());
    // The gate found the start's read under way and sent no second one.
    expect(invoke.mock.calls.filter(([name]) => name === "get_capsule_registry")).toHaveLength(1);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });

  it("puts the stored theme on the page before it waits for the key restore", async () => {
    window.matchMedia = vi.fn(() => ({ matches: false, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList);
    let finishStatus!: (value: unknown) => void;
    window.__QUILLMARK_IPC__ = {
      invoke: vi.fn((name: string) =>
        name === "get_credential_store_status"
          ? new Promise((resolve) => (finishStatus = resolve))
          : Promise.reject("not in this test"),
      ),
    };
    localStorage.setItem("quillnote-theme", "light");
    document.documentElement.className = "";
    const element = document.createElement("div");
    document.body.appendChild(element);

    const { startPage } = await import("../../src/app/startPage");
    const started = startPage(element);
    await Promise.resolve();
    expect(element.childElementCount).toBe(0);
    expect(document.documentElement.className).toBe("light");

    finishStatus({ available: false, backend: "none", detail: null });
    root = await started;
    expect(document.documentElement.classList.contains("light")).toBe(true);
    localStorage.removeItem("quillnote-theme");
  });
});
