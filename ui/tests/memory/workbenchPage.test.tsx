import { createElement as h } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import Dashboard from "../../src/memory/Dashboard";
import { CONTROL_SETTINGS_KEY } from "../../src/lib/appSettings";
import type { MemoryProposal, SavedMemoryItem } from "../../src/lib/memoryCommands";
import { installFakeIpc, removeFakeIpc, type FakeIpc } from "../support/capsuleFakeIpc";

function item(id: number, status = "active"): SavedMemoryItem {
  return {
    id,
    type: "preference",
    scope: id % 2 ? "global" : "project",
    scope_id: id % 2 ? null : 4,
    key: `key-${id}`,
    value: `<b>value ${id}</b>`,
    confidence: null,
    status,
    source_kind: "manual",
    source_id: null,
    tags: null,
    expires_at: null,
    pinned: false,
    created_at: "2026-02-01T10:00:00.000Z",
    updated_at: "2026-02-01T10:00:00.000Z",
    last_confirmed_at: null,
  };
}

function proposal(id: number, status = "pending"): MemoryProposal {
  return {
    id,
    proposal_type: `type-${id}`,
    source_run_id: null,
    target_scope: "global",
    payload_json: "{}",
    status,
    created_at: "2026-02-02T10:00:00.000Z",
    reviewed_at: null,
  };
}

let fake: FakeIpc;

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
  fake = installFakeIpc();
  fake.handlers.get_memory_health = () => ({
    active_count: 9,
    deprecated_count: 1,
    pending_proposal_count: 7,
    old_unconfirmed_count: 0,
    conflict_count: 1,
    conflicts: [{ key: "tone", scope: "global", scope_id: null, item_ids: [1, 3], values: ["a", "b"] }],
  });
  fake.handlers.list_saved_memory_items = () => [item(100, "deprecated"), ...Array.from({ length: 9 }, (_, i) => item(i + 1))];
  fake.handlers.list_memory_proposals = () => [proposal(50, "applied"), ...Array.from({ length: 7 }, (_, i) => proposal(i + 1))];
  fake.handlers.get_local_memory_api_status = () => ({ enabled: false, url: null, port: null });
  fake.handlers.build_saved_memory_injection = () => ({
    payload: "\n- [global:key-1] value 1\n",
    selected_count: 1,
    token_estimate: 9,
    truncated: false,
  });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.restoreAllMocks();
});

const renderWorkbench = () => render(h(MemoryRouter, null, h(Dashboard)));
const region = (name: string) => screen.getByRole("region", { name });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("Workbench", () => {
  it("loads health, lists and status together, previews once, and shows the capped lists as text", async () => {
    localStorage.setItem(CONTROL_SETTINGS_KEY, JSON.stringify({ contextPack: { maxSavedMemories: 999, maxSavedMemoryChars: 10 } }));
    renderWorkbench();
    await screen.findByText("key-8");
    const sent = Object.fromEntries(fake.calls.filter(([name]) => !name.startsWith("get_training") && !name.startsWith("list_training")));
    expect(sent).toMatchObject({
      get_memory_health: {},
      list_saved_memory_items: { req: { limit: 500, offset: 0 } },
      list_memory_proposals: { req: { limit: 100, offset: 0 } },
      get_local_memory_api_status: {},
      build_saved_memory_injection: { req: { query: "What should the agent remember right now?", max_items: 256, max_chars: 200 } },
    });
    const health = within(region("Memory health"));
    expect(health.getByText("Active").nextSibling?.textContent).toBe("9");
    expect(health.getByText("Conflicts").nextSibling?.textContent).toBe("1");
    // The first 8 active items of the list, the deprecated one left out; values are text, never markup.
    const current = within(region("Current Memory"));
    expect(current.getAllByRole("listitem")).toHaveLength(8);
    expect(current.queryByText("key-9")).toBeNull();
    expect(current.getByText("<b>value 1</b>")).toBeTruthy();
    expect(current.getAllByText("project:4")).toHaveLength(4);
    expect(within(region("Proposal Inbox")).getAllByRole("listitem")).toHaveLength(6);
    expect(within(region("Proposal Inbox")).queryByText("type-50")).toBeNull();
    const step = within(region("Recommended next step"));
    expect(step.getByText("1 conflict need a clear active source of truth.")).toBeTruthy();
    expect(step.getByRole("link", { name: "Continue" }).getAttribute("href")).toBe("/memory");
    expect(within(region("Active Memory Conflicts")).getByText("Items: 1, 3")).toBeTruthy();
    await waitFor(() => expect(within(region("Context Preview")).getByText("1 items · about 9 tokens · within caps")).toBeTruthy());
    expect(screen.getByLabelText("Context preview payload").textContent).toBe("- [global:key-1] value 1");
  });

  it("shows a failed load in the banner with Retry, and no counts", async () => {
    fake.handlers.get_memory_health = () => {
      throw "No open capsule";
    };
    renderWorkbench();
    const banner = await screen.findByRole("alert");
    expect(banner.textContent).toContain("No open capsule");
    expect(within(region("Memory health")).getAllByText("-")).toHaveLength(5);
    expect(screen.queryByRole("region", { name: "Recommended next step" })).toBeNull();
    fake.handlers.get_memory_health = () => ({
      active_count: 0,
      deprecated_count: 0,
      pending_proposal_count: 0,
      old_unconfirmed_count: 0,
      conflict_count: 0,
      conflicts: [],
    });
    fireEvent.click(within(banner).getByRole("button", { name: "Retry" }));
    await screen.findByText("Create the first saved memory");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failed export closes the dialog and shows the backend's text on the Workbench", async () => {
    fake.handlers.export_memory_bundle = () => {
      throw "Permission denied (os error 13)";
    };
    renderWorkbench();
    await screen.findByText("key-1");
    fireEvent.change(screen.getByLabelText("Export folder"), { target: { value: "/bench" } });
    fireEvent.click(button("Portable Export"));
    const dialog = await screen.findByRole("dialog");
    expect((within(dialog).getByLabelText("Export directory") as HTMLInputElement).value).toBe("/bench");
    fireEvent.click(within(dialog).getByRole("button", { name: "Export Bundle" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((await screen.findByRole("alert")).textContent).toContain("Permission denied (os error 13)");
    expect(fake.calls.filter(([name]) => name === "export_memory_bundle")).toEqual([
      ["export_memory_bundle", { req: { profile: "portable", export_dir: "/bench" } }],
    ]);
    expect(screen.getByText("Last export: None this session")).toBeTruthy();
  });

  it("DGX stays blocked without direct write, and an emptied DGX field sends the DGX folder once allowed", async () => {
    renderWorkbench();
    await screen.findByText("key-1");
    fireEvent.click(button("DGX Export"));
    let dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("DGX export is opt-in. Enable direct DGX write in Privacy before using this profile.")).toBeTruthy();
    expect((within(dialog).getByRole("button", { name: "Export Bundle" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(fake.names()).not.toContain("export_memory_bundle");

    localStorage.setItem(CONTROL_SETTINGS_KEY, JSON.stringify({ privacy: { directDgxWriteEnabled: true }, sync: { dgxExportDir: "/dgx/context" } }));
    fake.handlers.export_memory_bundle = ({ req }) => ({
      exported_at: "2026-02-23T15:07:00+00:00",
      profile: req.profile,
      export_dir: req.export_dir,
      current_truth_path: `${req.export_dir}/quillnote-current-truth.md`,
    });
    fireEvent.change(screen.getByLabelText("Export folder"), { target: { value: "/portable" } });
    fireEvent.click(button("DGX Export"));
    dialog = await screen.findByRole("dialog");
    const folder = within(dialog).getByLabelText("Export directory") as HTMLInputElement;
    expect(folder.value).toBe("/dgx/context");
    fireEvent.change(folder, { target: { value: "" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Export Bundle" }));
    await screen.findByText("Folder: /dgx/context");
    expect(fake.calls.filter(([name]) => name === "export_memory_bundle")).toEqual([
      ["export_memory_bundle", { req: { profile: "dgx", export_dir: "/dgx/context" } }],
    ]);
  });

  it("Start API asks for the default port; Stop API sends the running one", async () => {
    fake.handlers.configure_local_memory_api = ({ req }) =>
      req.enabled ? { enabled: true, url: `http://127.0.0.1:${req.port}`, port: req.port } : { enabled: false, url: null, port: null };
    renderWorkbench();
    await screen.findByText("Local API: disabled");
    fireEvent.click(button("Start API"));
    await screen.findByText("Local API: http://127.0.0.1:39217");
    fireEvent.click(button("Stop API"));
    await screen.findByText("Local API: disabled");
    expect(fake.calls.filter(([name]) => name === "configure_local_memory_api").map(([, args]) => args)).toEqual([
      { req: { enabled: true, port: 39217 } },
      { req: { enabled: false, port: 39217 } },
    ]);
  });
});
