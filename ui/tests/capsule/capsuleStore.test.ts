import { afterEach, describe, expect, it } from "vitest";
import { createCapsuleStore } from "../../src/capsule/capsuleStore";
import { capsuleFileNameFromName } from "../../src/capsule/capsuleFileName";
import { newCapsuleProblem } from "../../src/capsule/capsuleChecks";
import { capsuleEntry, installFakeIpc, removeFakeIpc } from "../support/capsuleFakeIpc";

afterEach(removeFakeIpc);

describe("capsule file-name builder", () => {
  it.each([
    ["Quillmark", "quillmark.db"],
    ["My Research 2", "my_research_2.db"],
    ["  Padded  Name  ", "padded_name.db"],
    ["!!!", "quillmark.db"],
    ["", "quillmark.db"],
    ["__Lead--and--trail__", "lead_and_trail.db"],
    ["Café Notes", "caf_notes.db"],
    ["a.b/c\\d", "a_b_c_d.db"],
    ["2024", "2024.db"],
  ])("%j gives %j", (name, fileName) => {
    expect(capsuleFileNameFromName(name)).toBe(fileName);
  });
});

describe("page-side capsule checks", () => {
  const registered = [capsuleEntry("Work", "work.db")];
  it.each([
    ["", "x.db", "Capsule name and logical path are required."],
    ["Name", "", "Capsule name and logical path are required."],
    ["Name", "dir/x.db", "Capsule path must be a filename inside the app data directory."],
    ["Name", "dir\\x.db", "Capsule path must be a filename inside the app data directory."],
    ["Name", ".", "Capsule path must be a filename inside the app data directory."],
    ["Name", "..", "Capsule path must be a filename inside the app data directory."],
    ["Name", "work.db", "A capsule with this logical path is already registered."],
    ["Name", "Work.db", null],
    ["Name", "...", null],
    ["Name", "fresh.db", null],
  ])("name %j path %j → %j", (name, path, problem) => {
    expect(newCapsuleProblem(name, path, registered)).toBe(problem);
  });
});

describe("loadRegistry", () => {
  it("asks for registry and status together and counts the active entry only while a capsule is open", async () => {
    const entry = capsuleEntry("Research", "research.db");
    const fake = installFakeIpc({ capsules: [entry], activeId: entry.id });
    const pending: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    fake.handlers.get_capsule_registry = async () => {
      pending.push("registry");
      await gate;
      return fake.registry;
    };
    fake.handlers.get_capsule_status = async () => {
      pending.push("status");
      await gate;
      return fake.status;
    };

    const store = createCapsuleStore();
    const loading = store.getState().loadRegistry();
    await Promise.resolve();
    await Promise.resolve();
    expect(pending).toEqual(["registry", "status"]);
    expect(store.getState().loading).toBe(true);
    release();
    await loading;

    // A fresh process has nothing open: the registry's active entry does not count.
    expect(store.getState()).toMatchObject({
      capsules: [entry],
      activeCapsuleId: null,
      initialized: true,
      loading: false,
      error: null,
      runtimeStatus: { is_open: false },
    });

    fake.status = { is_open: true, path: "/data/research.db", opened_at: "2024-05-02T08:30:00Z" };
    await store.getState().loadRegistry();
    expect(store.getState().activeCapsuleId).toBe(entry.id);
  });

  it("records a failure's text unchanged, ends initialisation and never rejects", async () => {
    const fake = installFakeIpc();
    fake.handlers.get_capsule_registry = () => {
      throw "parse registry: expected value at line 1 column 1";
    };
    const store = createCapsuleStore();
    await expect(store.getState().loadRegistry()).resolves.toBeUndefined();
    expect(store.getState()).toMatchObject({
      initialized: true,
      loading: false,
      capsules: [],
      error: "parse registry: expected value at line 1 column 1",
    });
  });
});

describe("createCapsule", () => {
  it("sends trimmed name and path to both commands, the passphrase unchanged, and makes the entry active", async () => {
    const fake = installFakeIpc();
    const store = createCapsuleStore();
    await store.getState().loadRegistry();
    fake.calls.length = 0;

    await store.getState().createCapsule("  Research  ", "  research.db ", " pass phrase ");

    expect(fake.calls).toEqual([
      ["create_capsule", { path: "research.db", passphrase: " pass phrase " }],
      // No description or colour given: the keys are left out.
      ["create_capsule_entry", { name: "Research", path: "research.db" }],
    ]);
    const state = store.getState();
    expect(state.capsules.map((capsule) => capsule.name)).toEqual(["Research"]);
    expect(state.activeCapsuleId).toBe(state.capsules[0].id);
    expect(state.runtimeStatus).toEqual({ is_open: true, path: "/data/research.db", opened_at: "2024-05-02T08:30:00Z" });
    expect(state.loading).toBe(false);
    expect(state.error).toBeNull();
  });

  it("passes description and colour when given", async () => {
    const fake = installFakeIpc();
    const store = createCapsuleStore();
    await store.getState().createCapsule("First", "first.db", "pw", "Your first local memory capsule.", "#2563eb");
    expect(fake.calls[1]).toEqual([
      "create_capsule_entry",
      { name: "First", path: "first.db", description: "Your first local memory capsule.", color: "#2563eb" },
    ]);
  });

  it.each([
    ["  ", "x.db", "Capsule name and logical path are required."],
    ["Name", "sub/x.db", "Capsule path must be a filename inside the app data directory."],
    ["Name", " .. ", "Capsule path must be a filename inside the app data directory."],
    ["Name", " taken.db ", "A capsule with this logical path is already registered."],
  ])("refuses name %j path %j in the page without a command", async (name, path, text) => {
    const fake = installFakeIpc({ capsules: [capsuleEntry("Taken", "taken.db")] });
    const store = createCapsuleStore();
    await store.getState().loadRegistry();
    fake.calls.length = 0;

    await expect(store.getState().createCapsule(name, path, "pw")).rejects.toThrow(text);
    expect(fake.calls).toEqual([]);
    expect(store.getState().error).toBe(text);
    expect(store.getState().loading).toBe(false);
  });

  it("shows the backend's refusal unchanged and keeps the former state when the entry cannot be written", async () => {
    const existing = capsuleEntry("Old", "old.db");
    const fake = installFakeIpc({ capsules: [existing], files: { "dup.db": "x" } });
    const store = createCapsuleStore();
    await store.getState().loadRegistry();

    await expect(store.getState().createCapsule("Dup", "dup.db", "pw")).rejects.toThrow("Capsule file already exists");
    expect(store.getState()).toMatchObject({ error: "Capsule file already exists", loading: false });

    fake.handlers.create_capsule_entry = () => {
      throw "write registry: Permission denied (os error 13)";
    };
    await expect(store.getState().createCapsule("New", "new.db", "pw")).rejects.toThrow(
      "write registry: Permission denied (os error 13)",
    );
    // The file was created and opened in the backend, but the page keeps its former view.
    expect(fake.status.is_open).toBe(true);
    expect(store.getState()).toMatchObject({
      capsules: [existing],
      activeCapsuleId: null,
      runtimeStatus: { is_open: false },
      loading: false,
    });
  });
});

describe("setActiveCapsule", () => {
  it("opens the file first, then marks the entry active; a wrong passphrase shows the backend's text", async () => {
    const research = capsuleEntry("Research", "research.db");
    const fake = installFakeIpc({ capsules: [research], activeId: research.id, files: { "research.db": "right" } });
    const store = createCapsuleStore();
    await store.getState().loadRegistry();
    fake.calls.length = 0;

    await expect(store.getState().setActiveCapsule(research.id, "wrong")).rejects.toThrow("Incorrect passphrase");
    expect(store.getState()).toMatchObject({ error: "Incorrect passphrase", activeCapsuleId: null, loading: false });
    expect(fake.names()).toEqual(["open_capsule"]);

    await store.getState().setActiveCapsule(research.id, "right");
    expect(fake.calls.slice(1)).toEqual([
      ["open_capsule", { path: "research.db", passphrase: "right" }],
      ["set_active_capsule_entry", { capsuleId: research.id }],
    ]);
    expect(store.getState()).toMatchObject({
      activeCapsuleId: research.id,
      error: null,
      runtimeStatus: { is_open: true, path: "/data/research.db" },
    });
  });

  it("does nothing for an id that is not registered", async () => {
    const fake = installFakeIpc();
    const store = createCapsuleStore();
    await store.getState().loadRegistry();
    fake.calls.length = 0;
    await expect(store.getState().setActiveCapsule("missing", "pw")).resolves.toBeUndefined();
    expect(fake.calls).toEqual([]);
  });

  it("is loading while the backend works", async () => {
    const entry = capsuleEntry("Slow", "slow.db");
    const fake = installFakeIpc({ capsules: [entry], files: { "slow.db": "pw" } });
    const store = createCapsuleStore();
    await store.getState().loadRegistry();
    const seen: boolean[] = [];
    fake.handlers.open_capsule = () => {
      seen.push(store.getState().loading);
      return { is_open: true, path: "/data/slow.db", opened_at: null };
    };
    await store.getState().setActiveCapsule(entry.id, "pw");
    expect(seen).toEqual([true]);
    expect(store.getState().loading).toBe(false);
  });
});

describe("renameCapsule and deleteCapsule", () => {
  it("renames with the exact keys and keeps the unlocked entry", async () => {
    const a = capsuleEntry("A", "a.db");
    const fake = installFakeIpc({ capsules: [a], files: { "a.db": "pw" } });
    const store = createCapsuleStore();
    await store.getState().loadRegistry();
    await store.getState().setActiveCapsule(a.id, "pw");

    await store.getState().renameCapsule(a.id, "Renamed");
    expect(fake.calls.at(-1)).toEqual(["rename_capsule_entry", { capsuleId: a.id, newName: "Renamed" }]);
    expect(store.getState().capsules[0].name).toBe("Renamed");
    expect(store.getState().activeCapsuleId).toBe(a.id);

    await expect(store.getState().renameCapsule(a.id, " ")).rejects.toThrow("Capsule name must not be empty");
    expect(store.getState().error).toBe("Capsule name must not be empty");
  });

  it("refuses to remove the unlocked entry in the page; removes another with deleteFile as given", async () => {
    const a = capsuleEntry("A", "a.db");
    const b = capsuleEntry("B", "b.db");
    const fake = installFakeIpc({ capsules: [a, b], files: { "a.db": "pw" } });
    const store = createCapsuleStore();
    await store.getState().loadRegistry();
    await store.getState().setActiveCapsule(a.id, "pw");
    fake.calls.length = 0;

    await expect(store.getState().deleteCapsule(a.id, false)).rejects.toThrow(
      "Open another capsule before removing the active capsule.",
    );
    expect(fake.calls).toEqual([]);

    await store.getState().deleteCapsule(b.id, true);
    expect(fake.calls).toEqual([["delete_capsule_entry", { capsuleId: b.id, deleteFile: true }]]);
    expect(store.getState().capsules.map((capsule) => capsule.id)).toEqual([a.id]);
    expect(store.getState().activeCapsuleId).toBe(a.id);
  });

  it("lets the backend refuse the registry's active entry while nothing is unlocked in this run", async () => {
    const a = capsuleEntry("A", "a.db");
    installFakeIpc({ capsules: [a], activeId: a.id });
    const store = createCapsuleStore();
    await store.getState().loadRegistry();
    await expect(store.getState().deleteCapsule(a.id, false)).rejects.toThrow(
      "Open another capsule before removing the active capsule",
    );
    expect(store.getState().error).toBe("Open another capsule before removing the active capsule");
  });
});
