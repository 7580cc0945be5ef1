// The memory dialogs whose action is running cannot be dismissed by Escape, the close button or the backdrop:
// the action goes on, and its outcome needs the dialog to show in.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import ExportBundleModal from "../../src/memory/ExportBundleModal";

afterEach(cleanup);

function tryToDismiss() {
  fireEvent.keyDown(document, { key: "Escape" });
  fireEvent.click(screen.getByRole("button", { name: "Close modal" }));
  fireEvent.click(screen.getByTestId("modal-backdrop"));
}

describe("Export Memory Bundle", () => {
  it("stays open while exporting, shows a failure, and closes again once idle", async () => {
    let fail!: (reason: unknown) => void;
    const onExport = vi.fn(() => new Promise((_, reject) => (fail = reject)));
    const onClose = vi.fn();
    render(
      <ExportBundleModal isOpen defaultProfile="portable" portableDir="/exports" dgxDir="" directDgxWriteEnabled={false} onClose={onClose} onExport={onExport} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Export Bundle" }));
    await screen.findByRole("button", { name: "Exporting..." });
    tryToDismiss();
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => fail(new Error("Export folder is not writable")));
    expect(screen.getByText("Export folder is not writable")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
