import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import Modal from "../../src/components/Modal";
import TextInputModal from "../../src/components/TextInputModal";
import CollapsibleRegion from "../../src/components/CollapsibleRegion";
import SearchInput from "../../src/components/SearchInput";
import StatusBanner from "../../src/components/StatusBanner";

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

function ModalHarness(props: { closeOnEscape?: boolean; closeOnOverlayClick?: boolean; empty?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Open dialog</button>
      <Modal
        isOpen={open}
        onClose={() => setOpen(false)}
        title="Rename"
        showCloseButton={!props.empty}
        closeOnEscape={props.closeOnEscape}
        closeOnOverlayClick={props.closeOnOverlayClick}
        footer={props.empty ? undefined : <button>Last</button>}
      >
        {props.empty ? <p>Nothing to press</p> : <input aria-label="Inside" />}
      </Modal>
    </>
  );
}

function openDialog() {
  const opener = screen.getByText("Open dialog");
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

describe("Modal", () => {
  it("locks page scrolling while open and gives focus back to its opener", () => {
    document.body.style.overflow = "auto";
    render(<ModalHarness />);
    const opener = openDialog();
    expect(screen.getByRole("dialog", { name: "Rename" }).getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(screen.getByLabelText("Close modal"));
    expect(document.body.style.overflow).toBe("hidden");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(document.body.style.overflow).toBe("auto");
  });

  it("honours the Escape and backdrop switches; a click inside never closes", () => {
    render(<ModalHarness closeOnEscape={false} closeOnOverlayClick={false} />);
    openDialog();
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    cleanup();

    render(<ModalHarness />);
    openDialog();
    fireEvent.click(screen.getByLabelText("Inside"));
    fireEvent.click(screen.getByRole("dialog"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps Tab inside the dialog at both ends", () => {
    render(<ModalHarness />);
    openDialog();
    const first = screen.getByLabelText("Close modal");
    const last = screen.getByText("Last");
    last.focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
  });

  it("without focusable controls keeps focus on the dialog itself", () => {
    render(<ModalHarness empty />);
    openDialog();
    const dialog = screen.getByRole("dialog");
    expect(document.activeElement).toBe(dialog);
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(dialog);
  });

  it("while busy stays open on Escape, the close button and the backdrop, and says it is busy", () => {
    const onClose = vi.fn();
    const view = render(
      <Modal isOpen busy onClose={onClose} title="Working">
        <p>Importing</p>
      </Modal>,
    );
    const dialog = screen.getByRole("dialog", { name: "Working" });
    expect(dialog.getAttribute("aria-busy")).toBe("true");
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByLabelText("Close modal"));
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(onClose).not.toHaveBeenCalled();

    view.rerender(
      <Modal isOpen busy={false} onClose={onClose} title="Working">
        <p>Done</p>
      </Modal>,
    );
    expect(dialog.getAttribute("aria-busy")).toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("focuses the element marked data-autofocus", () => {
    render(
      <Modal isOpen onClose={() => {}} title="T">
        <input aria-label="first" />
        <input aria-label="wanted" data-autofocus="true" />
      </Modal>,
    );
    expect(document.activeElement).toBe(screen.getByLabelText("wanted"));
  });
});

describe("TextInputModal", () => {
  function renderPrompt(onConfirm: (value: string) => unknown) {
    render(<TextInputModal isOpen title="New project" label="Project name" onClose={() => {}} onConfirm={onConfirm} />);
    return { field: screen.getByLabelText("Project name"), confirm: screen.getByText("Save").closest("button")! };
  }

  it("keeps confirming off while the field holds only blanks, Enter included", () => {
    const onConfirm = vi.fn();
    const { field, confirm } = renderPrompt(onConfirm);
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "   " } });
    expect(confirm.disabled).toBe(true);
    fireEvent.submit(field.closest("form")!);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("passes the trimmed text and shows a rejection exactly, staying open", async () => {
    const onConfirm = vi.fn().mockRejectedValue("Project name cannot be empty");
    const { field } = renderPrompt(onConfirm);
    fireEvent.change(field, { target: { value: "  Notes  " } });
    fireEvent.submit(field.closest("form")!);
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Project name cannot be empty");
    expect(onConfirm).toHaveBeenCalledWith("Notes");
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("shows a page error behind Error:", async () => {
    const { field } = renderPrompt(() => Promise.reject(new Error("boom")));
    fireEvent.change(field, { target: { value: "x" } });
    fireEvent.submit(field.closest("form")!);
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Error: boom");
  });

  it("shows Working... and disables both buttons while busy", () => {
    render(<TextInputModal isOpen busy title="T" label="L" initialValue="x" onClose={() => {}} onConfirm={() => {}} />);
    expect((screen.getByText("Working...").closest("button") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText("Cancel").closest("button") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("CollapsibleRegion", () => {
  const region = (defaultCollapsed = false) => (
    <CollapsibleRegion storageKey="saved-memory:conflicts-collapsed" title="Conflicts" summary="2 open" defaultCollapsed={defaultCollapsed}>
      <p>Region body</p>
    </CollapsibleRegion>
  );

  it("follows its default and writes nothing until toggled", () => {
    render(region(true));
    expect(screen.getByRole("button", { name: "Expand" }).getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByText("Region body")).toBeNull();
    expect(localStorage.getItem("saved-memory:conflicts-collapsed")).toBeNull();
  });

  it("keeps the user's choice across a restart", () => {
    render(region());
    fireEvent.click(screen.getByRole("button", { name: "Collapse conflicts" }));
    expect(localStorage.getItem("saved-memory:conflicts-collapsed")).toBe("true");
    cleanup();
    render(region(false));
    expect(screen.getByText("2 open")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Expand" }));
    expect(screen.getByText("Region body")).toBeTruthy();
    expect(localStorage.getItem("saved-memory:conflicts-collapsed")).toBe("false");
  });
});

describe("SearchInput and StatusBanner", () => {
  it("shows the clear button only while there is text", () => {
    const onClear = vi.fn();
    const { rerender } = render(<SearchInput value="" onChange={() => {}} onClear={onClear} />);
    expect(screen.getByRole("searchbox", { name: "Search" })).toHaveProperty("placeholder", "Search...");
    expect(screen.queryByLabelText("Clear search")).toBeNull();
    rerender(<SearchInput value="memo" onChange={() => {}} onClear={onClear} />);
    fireEvent.click(screen.getByLabelText("Clear search"));
    expect(onClear).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["error", "alert"],
    ["success", "status"],
    ["warning", "status"],
    [undefined, "status"],
  ] as const)("a %s banner has the %s role", (tone, role) => {
    render(<StatusBanner tone={tone}>Message</StatusBanner>);
    expect(screen.getByRole(role).textContent).toBe("Message");
  });
});

// Stacked dialogs: Escape closes only the top one.
describe("stacked modals", () => {
  it("Escape reaches only the topmost dialog", () => {
    const closeOuter = vi.fn();
    const closeInner = vi.fn();
    render(
      <>
        <Modal isOpen onClose={closeOuter} title="Outer">
          <p>outer</p>
        </Modal>
        <Modal isOpen onClose={closeInner} title="Inner">
          <p>inner</p>
        </Modal>
      </>,
    );
    act(() => {
      fireEvent.keyDown(document, { key: "Escape" });
    });
    expect(closeInner).toHaveBeenCalledTimes(1);
    expect(closeOuter).not.toHaveBeenCalled();
  });
});
