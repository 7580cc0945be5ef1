import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import ConfirmDialog from "../../src/components/ConfirmDialog";
import CollectionSidebar from "../../src/components/CollectionSidebar";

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

describe("ConfirmDialog", () => {
  it("cancels on Escape only while no action runs", () => {
    const onCancel = vi.fn();
    const { rerender } = render(<ConfirmDialog open title="Delete?" busy onConfirm={() => {}} onCancel={onCancel} />);
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(onCancel).not.toHaveBeenCalled();
    rerender(<ConfirmDialog open title="Delete?" onConfirm={() => {}} onCancel={onCancel} />);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe("CollectionSidebar", () => {
  const items = [
    { id: 1, name: "Alpha" },
    { id: 2, name: "Beta" },
  ];

  it("lists Rename, the extra actions and Delete last; a locked row without extras has no menu", () => {
    render(
      <CollectionSidebar
        title="Evidence Sets"
        items={items}
        onSelect={() => {}}
        onRename={() => {}}
        onDelete={() => {}}
        disableActionsFor={(item) => item.id === 2}
        extraActionsFor={(item) => (item.id === 1 ? [{ label: "Annotate" }] : [])}
      />,
    );
    const rows = screen.getAllByRole("listitem");
    expect(within(rows[1]).queryByLabelText("Actions")).toBeNull();
    fireEvent.click(within(rows[0]).getByLabelText("Actions"));
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["Rename", "Annotate", "Delete"]);
  });

  it("opens the file dialog with the export filter and hands the chosen file to the import", async () => {
    const invoke = installBridge(async () => "/tmp/Claude-export.zip");
    const onImport = vi.fn(async () => {});
    render(<CollectionSidebar title="Sources" items={[]} onSelect={() => {}} onImport={onImport} />);
    fireEvent.click(screen.getByLabelText("Import AI export"));
    const dialog = await screen.findByRole("dialog", { name: "Import AI Export" });
    expect(invoke).toHaveBeenCalledWith("plugin:dialog|open", {
      options: { multiple: false, filters: [{ name: "AI exports", extensions: ["zip", "json"] }] },
    });
    expect(within(dialog).getByText("Detected provider: claude")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Import Export" }));
    await waitFor(() => expect(onImport).toHaveBeenCalledWith({ provider: "claude", path: "/tmp/Claude-export.zip" }));
  });
});
