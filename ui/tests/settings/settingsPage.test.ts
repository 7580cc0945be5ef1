import { createElement as h } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import Settings from "../../src/settings/Settings";
import { installFakeIpc, removeFakeIpc, type FakeIpc } from "../support/capsuleFakeIpc";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

function renderSettings() {
  render(h(MemoryRouter, null, h(Settings)));
}

function openTab(name: string) {
  fireEvent.click(screen.getByRole("tab", { name }));
}

function field(label: string): HTMLInputElement {
  return screen.getByLabelText(label) as HTMLInputElement;
}

describe("Settings page", () => {
  let fake: FakeIpc;

  beforeEach(() => {
    fake = installFakeIpc();
  });

  it("shows nine tabs and starts both loads at once; a missing memory command shows its text", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    fake.handlers.get_capsule_status = async () => {
      await gate;
      return { is_open: true, path: "/data/quillmark.db", opened_at: null };
    };
    renderSettings();
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual([
      "About / Data",
      "Capsules",
      "Model Providers",
      "Memory Policy",
      "Context Packs",
      "Export / DGX",
      "Local API",
      "Privacy",
      "Diagnostics",
    ]);
    await waitFor(() => expect(fake.names()).toEqual(["get_capsule_status", "get_local_memory_api_status"]));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Command get_local_memory_api_status not found"));
    release();
    // A successful capsule-status load clears the error banner.
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    openTab("Capsules");
    expect(screen.getByText("Capsule open at /data/quillmark.db")).toBeTruthy();
  });

  it("reports a failed capsule-status load with its own text", async () => {
    fake.handlers.get_capsule_status = () => {
      throw "Capsule state poisoned";
    };
    fake.handlers.get_local_memory_api_status = () => ({ enabled: false, url: null, port: null });
    renderSettings();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Failed to get capsule status."));
    openTab("Diagnostics");
    expect(within(screen.getByText("Capsule", { selector: "h3" }).parentElement!).getByText("No capsule open.")).toBeTruthy();
    expect(screen.getByText("No export this session.")).toBeTruthy();
  });

  it("bounds context-pack numbers when a field is left, never while typing, and keeps the forced switches", async () => {
    renderSettings();
    openTab("Context Packs");
    const budget = field("Saved memory character budget");
    expect(budget.getAttribute("aria-describedby")).toBeTruthy();
    expect(document.getElementById(budget.getAttribute("aria-describedby")!)!.textContent).toBe(`${(200).toLocaleString()} to ${(1_000_000).toLocaleString()}`);
    // Typing 5000 passes through 5, 50 and 500: none of them is bounded on the way.
    for (const text of ["5", "50", "500", "5000"]) {
      fireEvent.change(budget, { target: { value: text } });
      expect(budget.value).toBe(text);
    }
    fireEvent.blur(budget);
    expect(budget.value).toBe("5000");
    fireEvent.change(budget, { target: { value: "5" } });
    fireEvent.blur(budget);
    expect(budget.value).toBe("200");
    fireEvent.change(field("Max saved memories"), { target: { value: "" } });
    expect(field("Max saved memories").value).toBe("");
    fireEvent.blur(field("Max saved memories"));
    expect(field("Max saved memories").value).toBe("1");

    openTab("Memory Policy");
    const approval = field("Require approval before durable memory");
    expect([approval.checked, approval.disabled]).toEqual([true, true]);
    openTab("Privacy");
    const keys = field("Include API keys in exports");
    expect([keys.checked, keys.disabled]).toEqual([false, true]);

    openTab("Local API");
    fireEvent.change(field("Local API port"), { target: { value: "0" } });
    expect(field("Local API port").value).toBe("39217");
    expect(screen.getByText("Status: Disabled")).toBeTruthy();
  });

  it("shows an API key field once Local is unticked, and counts a typed key", async () => {
    renderSettings();
    openTab("Model Providers");
    const vllm = within(screen.getByRole("region", { name: "vLLM" }));
    expect(vllm.queryByLabelText("API key")).toBeNull();
    fireEvent.click(vllm.getByLabelText("Local"));
    const key = vllm.getByLabelText("API key") as HTMLInputElement;
    expect(key.placeholder).toBe("Stored locally");

    const clear = screen.getByRole("button", { name: "Clear Provider Keys" }) as HTMLButtonElement;
    expect(clear.disabled).toBe(true);
    fireEvent.change(key, { target: { value: "sk-local" } });
    expect(clear.disabled).toBe(false);
    expect(screen.getByText(/^Stored keys: 1\./)).toBeTruthy();
    fireEvent.change(key, { target: { value: "" } });
    expect(clear.disabled).toBe(true);
  });

  it("saves the non-secret parts when the credential store was never initialised", async () => {
    fake.handlers.get_local_memory_api_status = () => ({ enabled: false, url: null, port: null });
    renderSettings();
    // Let the page's own loads settle first: a capsule-status load that ends later clears the error banner.
    await waitFor(() => expect(fake.names()).toHaveLength(2));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    await new Promise((resolve) => setTimeout(resolve, 0));
    openTab("Privacy");
    fireEvent.click(field("Allow remote provider calls"));
    fireEvent.click(screen.getByRole("button", { name: "Save Settings" }));
    await waitFor(() =>
      expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toContain(
        "Non-secret settings were saved, but provider keys were not persisted: Error: Credential store has not been initialized.",
      ),
    );
    expect(JSON.parse(localStorage.getItem("quillmark:control-settings:v1")!).privacy.allowRemoteProviders).toBe(true);
  });

  it("exports from the dialog and shows the last export", async () => {
    fake.handlers.export_memory_bundle = ({ req }) => ({
      exported_at: "2024-05-02T09:00:00Z",
      profile: req.profile,
      export_dir: "/exports/portable",
      current_truth_path: "/exports/portable/current_truth.md",
    });
    renderSettings();
    openTab("Export / DGX");
    fireEvent.change(field("Portable export directory"), { target: { value: " /exports/portable " } });
    fireEvent.click(screen.getByRole("button", { name: "Export Portable Bundle" }));
    const dialog = within(screen.getByRole("dialog", { name: "Export Memory Bundle" }));
    expect((dialog.getByLabelText("Export directory") as HTMLInputElement).value).toBe(" /exports/portable ");
    fireEvent.click(dialog.getByLabelText(/^DGX/));
    expect(dialog.getByText("DGX export is opt-in. Enable direct DGX write in Privacy before using this profile.")).toBeTruthy();
    expect((dialog.getByRole("button", { name: "Export Bundle" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(dialog.getByLabelText(/^Portable/));
    fireEvent.click(dialog.getByRole("button", { name: "Export Bundle" }));

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.calls.at(-1)).toEqual(["export_memory_bundle", { req: { profile: "portable", export_dir: "/exports/portable" } }]);
    expect(screen.getByRole("status").textContent).toBe("Exported portable bundle.");
    const lastExport = screen.getByText(/^Current truth:/);
    expect(lastExport.textContent).toBe("Current truth: /exports/portable/current_truth.md");
  });
});
