// A confirmation opened from inside a form dialog shares that dialog's stack: keys reach only the top one, the
// page stays locked until the last one closes, and focus goes back to the control that asked.
import { afterEach, describe, expect, it } from "vitest";
import { useState } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import Modal from "../../src/components/Modal";
import ConfirmDialog from "../../src/components/ConfirmDialog";

afterEach(() => cleanup());

function FormWithConfirmation() {
  const [formOpen, setFormOpen] = useState(true);
  const [asking, setAsking] = useState(false);
  return (
    <Modal isOpen={formOpen} onClose={() => setFormOpen(false)} title="Edit Set">
      <button onClick={() => setAsking(true)}>Delete set</button>
      <ConfirmDialog open={asking} title="Delete Set?" destructive confirmText="Delete" onConfirm={() => {}} onCancel={() => setAsking(false)} />
    </Modal>
  );
}

const escape = () => act(() => void fireEvent.keyDown(document, { key: "Escape" }));

describe("ConfirmDialog over a dialog", () => {
  it("Escape cancels only the confirmation, then closes the form; focus and the scroll lock follow", () => {
    render(<FormWithConfirmation />);
    const asker = screen.getByRole("button", { name: "Delete set" });
    asker.focus();
    fireEvent.click(asker);
    const confirm = screen.getByRole("alertdialog", { name: "Delete Set?" });
    expect(confirm.contains(document.activeElement)).toBe(true);
    expect(document.activeElement?.textContent).toBe("Cancel");

    escape();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Edit Set" })).toBeTruthy();
    expect(document.activeElement).toBe(asker);
    expect(document.body.style.overflow).toBe("hidden");

    escape();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.body.style.overflow).toBe("");
  });

  it("keeps Tab inside the confirmation while it is on top", () => {
    render(<FormWithConfirmation />);
    fireEvent.click(screen.getByRole("button", { name: "Delete set" }));
    const confirm = screen.getByRole("alertdialog", { name: "Delete Set?" });
    const deleteButton = screen.getByRole("button", { name: "Delete" });
    deleteButton.focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement?.textContent).toBe("Cancel");
    expect(confirm.contains(document.activeElement)).toBe(true);
  });
});
