import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import AnnotationModal from "../../src/work/AnnotationModal";
import AnnotationsPanel from "../../src/work/AnnotationsPanel";

function installBridge(answer: (name: string, args: Record<string, unknown>) => Promise<unknown>) {
  const invoke = vi.fn(answer);
  Object.defineProperty(window, "__QUILLMARK_IPC__", { value: { invoke }, configurable: true });
  return invoke;
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  Reflect.deleteProperty(window, "__QUILLMARK_IPC__");
});

describe("AnnotationModal", () => {
  it("keeps what was typed and shows the error text when the save fails", async () => {
    const invoke = installBridge(async () => {
      throw "Message with id 9 not found";
    });
    const onSaved = vi.fn();
    render(
      <AnnotationModal
        isOpen
        onClose={() => {}}
        draft={{ targetType: "message", targetId: 9, defaultTitle: "Hello", kind: "annotation" }}
        onSaved={onSaved}
      />,
    );
    fireEvent.change(screen.getByLabelText("Note (optional)"), { target: { value: "  indented note" } });
    fireEvent.change(screen.getByLabelText("Tags (optional)"), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Message with id 9 not found");
    expect(invoke).toHaveBeenCalledWith("create_annotation", {
      targetType: "message",
      targetId: 9,
      title: "Hello",
      note: "  indented note",
      tags: null,
      kind: "annotation",
    });
    expect((screen.getByLabelText("Note (optional)") as HTMLTextAreaElement).value).toBe("  indented note");
    expect((screen.getByLabelText("Title") as HTMLInputElement).value).toBe("Hello");
    expect(onSaved).not.toHaveBeenCalled();
  });
});

describe("AnnotationsPanel", () => {
  const annotation = (id: number, target_type: string, target_id: number, created_at: string) => ({
    id,
    target_type,
    target_id,
    project_id: 4,
    thread_id: 9,
    title: `A${id}`,
    note: null,
    tags: "x, ,y",
    kind: "annotation",
    created_at,
    updated_at: null,
  });

  it("loads a thread's own, message, project and evidence annotations and offers Go to for items", async () => {
    const invoke = installBridge(async (name, args) => {
      const filter = (args.filter ?? {}) as Record<string, unknown>;
      if (name === "list_annotations_for_target") return args.targetType === "thread" ? [annotation(1, "thread", 9, "2024-01-01 00:00:00")] : [];
      if (filter.target_type === "message") return [annotation(2, "message", 30, "2024-01-01 00:00:00"), annotation(3, "message", 31, "2024-02-01 00:00:00")];
      if (filter.target_type === "curation_item") return [annotation(4, "curation_item", 7, "2024-01-01 00:00:00")];
      return [];
    });
    const onNavigate = vi.fn();
    render(<AnnotationsPanel targetType="thread" targetId={9} projectId={4} onAdd={() => {}} onNavigateToMessage={onNavigate} />);
    fireEvent.click(await screen.findByRole("button", { name: /Annotations\s*1 thread, 2 message, 1 evidence item/ }));
    expect(invoke).toHaveBeenCalledWith("list_annotations_global", {
      filter: { thread_id: 9, target_type: "message", limit: 200, offset: 0 },
    });
    expect(invoke).toHaveBeenCalledWith("list_annotations_global", {
      filter: { project_id: 4, target_type: "curation", limit: 200, offset: 0 },
    });
    expect(screen.getAllByRole("group").map((group) => group.getAttribute("aria-label"))).toEqual([
      "Project",
      "Thread",
      "Messages",
      "Evidence Items",
    ]);
    const messages = within(screen.getByRole("group", { name: "Messages" }));
    expect(messages.getAllByText(/^A\d$/).map((node) => node.textContent)).toEqual(["A3", "A2"]);
    expect(within(screen.getByRole("group", { name: "Project" })).getByText("No project annotations yet")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("group", { name: "Evidence Items" })).getByRole("button", { name: "Go to" }));
    expect(onNavigate).toHaveBeenCalledWith(7);
  });

  it("puts a deleted annotation back and says so when the delete fails", async () => {
    installBridge(async (name) => {
      if (name === "delete_annotation") throw "database is locked";
      if (name === "list_annotations_for_target") return [annotation(1, "curation", 2, "2024-01-01 00:00:00")];
      return [];
    });
    render(<AnnotationsPanel targetType="curation" targetId={2} onAdd={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: /Annotations\s*1 evidence set/ }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const confirm = await screen.findByRole("alertdialog", { name: "Delete Annotation" });
    fireEvent.click(within(confirm).getByRole("button", { name: "Delete" }));
    expect((await within(confirm).findByRole("alert")).textContent).toBe("Failed to delete annotation.");
    expect(screen.getByText("A1")).toBeTruthy();
  });
});
