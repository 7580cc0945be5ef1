// The Evidence Sets page and the "Add to Evidence Set" dialog under slow and failing commands: a loading state
// before the first answer, failures that stay until the same list loads again, and a dialog that neither closes
// under its running add nor makes a second set when an add is tried again.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import Curations from "../../src/knowledge/Curations";
import AddToCurationModal from "../../src/work/AddToCurationModal";
import { deferred, installBridge as installSharedBridge, type BridgeHandler } from "../support/bridge";

// The page reads more than these tests are about: what no handler answers comes back empty.
const installBridge = (handlers: Record<string, BridgeHandler>) => installSharedBridge(handlers, { unhandled: "empty" });

const evidenceSet = (id: number, name: string) => ({ id, name, description: null, created_at: "2026-02-01T10:00:00.000Z" });

function evidenceItem(id: number, content: string, sortOrder: number) {
  return {
    id, curation_id: 7, group_id: null, source_message_id: 100 + id, note: null, created_at: "2026-02-01T10:00:00.000Z",
    sort_order: sortOrder, project_id: 1, thread_id: 2, project_name: "Garden", thread_title: "Tomatoes",
    message_created_at: "2026-02-01T09:00:00.000Z", role: "assistant", content,
  };
}

const named = (calls: Array<[string, Record<string, unknown>]>, name: string) => calls.filter(([called]) => called === name);

const renderPage = () =>
  render(
    <MemoryRouter initialEntries={["/curations"]}>
      <Curations />
    </MemoryRouter>,
  );

afterEach(() => {
  cleanup();
  delete window.__QUILLMARK_IPC__;
});

describe("Evidence Sets page", () => {
  it("shows a loading state, not 'No evidence sets', until the sets have answered", async () => {
    const sets = deferred<unknown[]>();
    installBridge({ list_curations: () => sets.promise });
    renderPage();
    expect(screen.getAllByText("Loading evidence sets...").length).toBeGreaterThan(0);
    expect(screen.queryByText("No evidence sets")).toBeNull();
    expect(screen.queryByText("Select an evidence set", { selector: "p" })).toBeNull();
    await act(async () => sets.resolve([]));
    expect(screen.getByText("No evidence sets")).toBeTruthy();
    expect(screen.queryByText("Loading evidence sets...")).toBeNull();
  });

  it("keeps a failed move's text after the reload that follows it", async () => {
    const calls = installBridge({
      list_curations: () => [evidenceSet(7, "Watering")],
      list_curation_items: () => [evidenceItem(1, "Water in the morning.", 0), evidenceItem(2, "Water at the roots.", 1)],
      reorder_curation_items: () => {
        throw "FOREIGN KEY constraint failed";
      },
    });
    renderPage();
    await screen.findByText("Water in the morning.");
    fireEvent.click(screen.getAllByRole("button", { name: "Move down" })[0]);
    await screen.findByText("FOREIGN KEY constraint failed");
    // The reload after the failure has answered, and the text is still there.
    const reorderAt = calls.findIndex(([name]) => name === "reorder_curation_items");
    await waitFor(() => expect(calls.slice(reorderAt).some(([name]) => name === "list_curation_items")).toBe(true));
    await act(async () => undefined);
    expect(screen.getByText("FOREIGN KEY constraint failed")).toBeTruthy();
  });

  it("shows a failed item load's text instead of 'No evidence yet', until the items load", async () => {
    let failing = true;
    installBridge({
      list_curations: () => [evidenceSet(7, "Watering"), evidenceSet(6, "Soil")],
      list_curation_items: (args) => {
        if (failing) throw "database is locked";
        return args.curationId === 6 ? [evidenceItem(3, "Loam holds water.", 0)] : [];
      },
    });
    renderPage();
    await screen.findByText("database is locked");
    expect(screen.queryByText("No evidence yet")).toBeNull();
    failing = false;
    fireEvent.click(screen.getByText("Soil"));
    await screen.findByText("Loam holds water.");
    expect(screen.queryByText("database is locked")).toBeNull();
  });

  it("keeps only the items of the set still selected when an earlier answer comes late", async () => {
    const answers = new Map<unknown, ReturnType<typeof deferred<unknown[]>>>();
    installBridge({
      list_curations: () => [evidenceSet(7, "Watering"), evidenceSet(6, "Soil")],
      list_curation_items: (args) => {
        const answer = deferred<unknown[]>();
        answers.set(args.curationId, answer);
        return answer.promise;
      },
    });
    renderPage();
    await waitFor(() => expect(answers.has(7)).toBe(true));
    const first = answers.get(7)!;
    expect(screen.getByText("Loading evidence...")).toBeTruthy();
    fireEvent.click(screen.getByText("Soil"));
    await waitFor(() => expect(answers.has(6)).toBe(true));
    await act(async () => answers.get(6)!.resolve([evidenceItem(3, "Loam holds water.", 0)]));
    await screen.findByText("Loam holds water.");
    await act(async () => first.resolve([evidenceItem(1, "Water in the morning.", 0)]));
    expect(screen.queryByText("Water in the morning.")).toBeNull();
    expect(screen.getByText("Loam holds water.")).toBeTruthy();
  });
});

describe("Add to Evidence Set", () => {
  it("adds to the set it already made when an add is tried again, and stays open while adding", async () => {
    let addFails = true;
    const pendingAdds: Array<ReturnType<typeof deferred<unknown>>> = [];
    const calls = installBridge({
      list_curations: () => [],
      create_curation: (args) => ({ ...evidenceSet(9, String(args.name)), description: args.description }),
      add_curation_item: () => {
        if (addFails) throw "database is locked";
        const answer = deferred<unknown>();
        pendingAdds.push(answer);
        return answer.promise;
      },
    });
    let closed = 0;
    render(<AddToCurationModal isOpen messageId={55} onClose={() => (closed += 1)} />);
    await screen.findByText(/No evidence sets exist yet/);
    fireEvent.click(screen.getByRole("button", { name: "New Set" }));
    fireEvent.change(screen.getByLabelText("Evidence Set Name *"), { target: { value: " Soil notes " } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await screen.findByText("Could not create the evidence set or add this message. Please try again.");

    addFails = false;
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await screen.findByRole("button", { name: "Adding..." });
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close modal" }));
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(closed).toBe(0);

    await act(async () => pendingAdds[0].resolve(null));
    expect(closed).toBe(1);
    expect(named(calls, "create_curation")).toHaveLength(1);
    expect(named(calls, "add_curation_item").map(([, args]) => args.curationId)).toEqual([9, 9]);
  });

  it("does not say there are no sets when their load failed", async () => {
    installBridge({
      list_curations: () => {
        throw "database is locked";
      },
    });
    render(<AddToCurationModal isOpen messageId={55} onClose={() => undefined} />);
    await screen.findByText("Could not load evidence sets. Close this dialog and try again.");
    expect(screen.queryByText("No evidence sets yet")).toBeNull();
    expect(screen.queryByText(/No evidence sets exist yet/)).toBeNull();
  });

  it("makes a new set when the name was changed after a failed add", async () => {
    let nextId = 9;
    let addFails = true;
    const calls = installBridge({
      list_curations: () => [],
      create_curation: (args) => evidenceSet(nextId++, String(args.name)),
      add_curation_item: () => {
        if (addFails) throw "database is locked";
        return null;
      },
    });
    render(<AddToCurationModal isOpen messageId={55} onClose={() => undefined} />);
    await screen.findByText(/No evidence sets exist yet/);
    fireEvent.click(screen.getByRole("button", { name: "New Set" }));
    fireEvent.change(screen.getByLabelText("Evidence Set Name *"), { target: { value: "Soil" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await screen.findByRole("alert");
    addFails = false;
    fireEvent.change(screen.getByLabelText("Evidence Set Name *"), { target: { value: "Soil and water" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await act(async () => undefined);
    expect(named(calls, "create_curation").map(([, args]) => args.name)).toEqual(["Soil", "Soil and water"]);
    expect(named(calls, "add_curation_item").map(([, args]) => args.curationId)).toEqual([9, 10]);
  });
});
