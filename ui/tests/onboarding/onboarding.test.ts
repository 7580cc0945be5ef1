import { createElement as h } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import FirstRunOnboarding, { applySafeDefaults, FirstRunChecklist } from "../../src/onboarding/FirstRunOnboarding";
import { ONBOARDING_DISMISSED_KEY } from "../../src/onboarding/FirstRunChecklist";
import { CONTROL_SETTINGS_KEY, loadControlSettings } from "../../src/lib/appSettings";
import { MODEL_PROVIDERS_KEY, loadProviders } from "../../src/lib/providers";
import { capsuleStore } from "../../src/capsule/capsuleStore";
import { capsuleEntry, installFakeIpc, removeFakeIpc, type FakeIpc } from "../support/capsuleFakeIpc";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

describe("applySafeDefaults", () => {
  it("blocks remote routes and restores safe limits but keeps the user's folders, port and inclusions", () => {
    localStorage.setItem(
      CONTROL_SETTINGS_KEY,
      JSON.stringify({
        memoryPolicy: { autoProposeMemories: true, defaultMemoryScope: "thread", conflictBehavior: "auto_deprecate_exact_key" },
        contextPack: { maxSavedMemories: 50, maxRetrievedFragments: 100, includeProjectNotes: false, showPreviewBeforeModelCall: false },
        sync: { exportDir: "/home/me/exports", dgxExportDir: "/mnt/dgx" },
        privacy: { allowRemoteProviders: true, directDgxWriteEnabled: true, warnBeforeRemoteMedia: false },
        localApiPort: 40000,
      }),
    );
    localStorage.setItem(
      MODEL_PROVIDERS_KEY,
      JSON.stringify([
        { id: "local-ollama", enabled: false },
        { id: "openai", enabled: true },
        { id: "anthropic-claude", enabled: true },
        { id: "vllm", enabled: true },
        { id: "lm-studio", enabled: false },
        // A local server the user marked as remote counts as remote.
        { id: "llama-cpp", enabled: true, capabilities: { local: false } },
      ]),
    );

    applySafeDefaults();

    const settings = loadControlSettings();
    expect(settings.memoryPolicy).toMatchObject({
      autoProposeMemories: false,
      allowModelAssistedExtraction: false,
      defaultMemoryScope: "global",
      conflictBehavior: "surface",
    });
    expect(settings.contextPack).toMatchObject({
      maxSavedMemories: 24,
      maxSavedMemoryChars: 32000,
      maxRetrievedFragments: 12,
      maxCharsPerRetrievedFragment: 2400,
      showPreviewBeforeModelCall: true,
      includeProjectNotes: false,
    });
    expect(settings.privacy).toEqual({
      allowRemoteProviders: false,
      warnBeforeRemoteMedia: true,
      includeApiKeysInExports: false,
      directDgxWriteEnabled: false,
    });
    expect(settings.sync).toMatchObject({ exportDir: "/home/me/exports", dgxExportDir: "/mnt/dgx" });
    expect(settings.localApiPort).toBe(40000);

    const enabled = Object.fromEntries(loadProviders().map((provider) => [provider.id, provider.enabled]));
    expect(enabled).toEqual({
      "local-ollama": true,
      "openai-compatible": false,
      "anthropic-claude": false,
      "xai-grok": false,
      openai: false,
      "lm-studio": false,
      "llama-cpp": false,
      vllm: true,
      "open-webui": false,
    });
    expect(localStorage.getItem(MODEL_PROVIDERS_KEY)).not.toContain("apiKey");
  });
});

describe("FirstRunChecklist", () => {
  it.each([[null], ["0"], ["true"]])("shows with the flag %j and stays dismissed after Dismiss", (flag) => {
    if (flag !== null) localStorage.setItem(ONBOARDING_DISMISSED_KEY, flag);
    const view = render(h(MemoryRouter, null, h(FirstRunChecklist)));
    expect(screen.getByRole("heading", { name: "First-run checklist" })).toBeTruthy();
    expect(screen.getByRole("link", { name: "Open Library" }).getAttribute("href")).toBe("/library");
    expect(screen.getByRole("link", { name: "Settings" }).getAttribute("href")).toBe("/settings");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("heading", { name: "First-run checklist" })).toBeNull();
    expect(localStorage.getItem(ONBOARDING_DISMISSED_KEY)).toBe("1");
    view.unmount();
    render(h(MemoryRouter, null, h(FirstRunChecklist)));
    expect(screen.queryByRole("heading", { name: "First-run checklist" })).toBeNull();
  });
});

function renderOnboarding() {
  return render(h(MemoryRouter, null, h(FirstRunOnboarding)));
}

describe("FirstRunOnboarding", () => {
  let fake: FakeIpc;

  it("offers the default capsule and rewrites the file name from the name", async () => {
    fake = installFakeIpc();
    await act(() => capsuleStore.getState().loadRegistry());
    renderOnboarding();
    const card = within(screen.getByRole("region", { name: "Create A Capsule" }));
    const name = card.getByPlaceholderText("Capsule name") as HTMLInputElement;
    const file = card.getByPlaceholderText("capsule_file.db") as HTMLInputElement;
    expect([name.value, file.value]).toEqual(["Quillmark", "quillmark.db"]);

    fireEvent.change(name, { target: { value: "My Research 2" } });
    expect(file.value).toBe("my_research_2.db");
    fireEvent.change(name, { target: { value: "%%%" } });
    expect(file.value).toBe("quillmark.db");
    fireEvent.change(file, { target: { value: "  " } });
    expect((card.getByRole("button", { name: "Create Capsule" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("keeps the prompt open with its field emptied when the page refuses the file name", async () => {
    fake = installFakeIpc();
    await act(() => capsuleStore.getState().loadRegistry());
    renderOnboarding();
    const card = within(screen.getByRole("region", { name: "Create A Capsule" }));
    fireEvent.change(card.getByPlaceholderText("capsule_file.db"), { target: { value: "nested/notes.db" } });
    fireEvent.click(card.getByRole("button", { name: "Create Capsule" }));

    const dialog = within(screen.getByRole("dialog", { name: "Create Capsule" }));
    fireEvent.change(dialog.getByLabelText("Passphrase"), { target: { value: "pw" } });
    fireEvent.change(dialog.getByLabelText("Confirm passphrase"), { target: { value: "pw" } });
    fireEvent.click(dialog.getByRole("button", { name: "Create Capsule" }));

    // In the header's red box, and inside the prompt that covers it.
    await waitFor(() =>
      expect(dialog.getByRole("alert").textContent).toBe("Capsule path must be a filename inside the app data directory."),
    );
    expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toEqual([
      "Capsule path must be a filename inside the app data directory.",
      "Capsule path must be a filename inside the app data directory.",
    ]);
    await waitFor(() => expect((dialog.getByLabelText("Passphrase") as HTMLInputElement).value).toBe(""));
    expect(screen.getByRole("dialog", { name: "Create Capsule" })).toBeTruthy();
    expect(fake.names()).not.toContain("create_capsule");
  });

  it("creates the first capsule with the fixed description and colour", async () => {
    fake = installFakeIpc();
    await act(() => capsuleStore.getState().loadRegistry());
    renderOnboarding();
    const card = within(screen.getByRole("region", { name: "Create A Capsule" }));
    fireEvent.click(card.getByRole("button", { name: "Create Capsule" }));
    const dialog = within(screen.getByRole("dialog", { name: "Create Capsule" }));
    fireEvent.change(dialog.getByLabelText("Passphrase"), { target: { value: " pw " } });
    fireEvent.change(dialog.getByLabelText("Confirm passphrase"), { target: { value: " pw " } });
    fireEvent.click(dialog.getByRole("button", { name: "Create Capsule" }));
    await waitFor(() => expect(capsuleStore.getState().activeCapsuleId).not.toBeNull());
    expect(fake.calls.slice(-2)).toEqual([
      ["create_capsule", { path: "quillmark.db", passphrase: "pw" }],
      [
        "create_capsule_entry",
        { name: "Quillmark", path: "quillmark.db", description: "Your first local memory capsule.", color: "#2563eb" },
      ],
    ]);
  });

  it("lists registered capsules and shows the backend's \"Incorrect passphrase\" in the header", async () => {
    const research = capsuleEntry("Research", "research.db");
    fake = installFakeIpc({ capsules: [research], activeId: research.id, files: { "research.db": "right" } });
    await act(() => capsuleStore.getState().loadRegistry());
    renderOnboarding();
    const card = within(screen.getByRole("region", { name: "Capsule Ready" }));
    expect(card.getByText("Select an existing capsule to open your local memory workspace.")).toBeTruthy();
    expect(card.getByRole("link", { name: "Manage capsules in Settings" }).getAttribute("href")).toBe("/settings");

    fireEvent.click(card.getByRole("button", { name: /Research/ }));
    const dialog = within(screen.getByRole("dialog", { name: "Open Research" }));
    fireEvent.change(dialog.getByLabelText("Passphrase"), { target: { value: "wrong" } });
    fireEvent.click(dialog.getByRole("button", { name: "Open Capsule" }));
    await waitFor(() =>
      expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toEqual([
        "Incorrect passphrase",
        "Incorrect passphrase",
      ]),
    );
  });

  it("applies safe defaults from its card and links the first workflow", async () => {
    fake = installFakeIpc();
    localStorage.setItem(CONTROL_SETTINGS_KEY, JSON.stringify({ privacy: { allowRemoteProviders: true } }));
    await act(() => capsuleStore.getState().loadRegistry());
    renderOnboarding();
    const defaults = within(screen.getByRole("region", { name: "Confirm Local-First Defaults" }));
    expect(defaults.getByText("allowed")).toBeTruthy();
    fireEvent.click(defaults.getByRole("button", { name: "Apply Safe Defaults" }));
    expect(screen.getByRole("status").textContent).toBe("Safe local-first defaults saved.");
    expect(loadControlSettings().privacy.allowRemoteProviders).toBe(false);

    const routing = within(screen.getByRole("region", { name: "Choose Model Routing" }));
    expect(routing.getByRole("link", { name: "Open Provider Settings" }).getAttribute("href")).toBe("/settings");

    const targets = ["Import Library Data", "Create A Project", "Review Memory", "Try The Lab"].map((title) =>
      screen.getByRole("link", { name: new RegExp(`^${title}`) }).getAttribute("href"),
    );
    expect(targets).toEqual(["/library", "/projects", "/memory", "/lab"]);
  });
});
