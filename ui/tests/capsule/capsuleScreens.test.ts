import { createElement as h } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import PassphraseModal from "../../src/capsule/PassphraseModal";
import CapsuleSettingsPanel from "../../src/capsule/CapsuleSettingsPanel";
import { capsuleStore } from "../../src/capsule/capsuleStore";
import { capsuleEntry, installFakeIpc, removeFakeIpc, type FakeIpc } from "../support/capsuleFakeIpc";

afterEach(() => {
  cleanup();
  removeFakeIpc();
});

function passphraseField(): HTMLInputElement {
  return screen.getByLabelText("Passphrase") as HTMLInputElement;
}

describe("PassphraseModal", () => {
  it("passes the trimmed passphrase and empties the field afterwards, also when the caller fails", async () => {
    const onConfirm = vi.fn().mockRejectedValueOnce(new Error("Incorrect passphrase")).mockResolvedValue(undefined);
    render(
      h(PassphraseModal, {
        isOpen: true,
        title: "Open Research",
        confirmLabel: "Open Capsule",
        onClose: () => {},
        onConfirm,
      }),
    );
    const confirm = screen.getByRole("button", { name: "Open Capsule" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.change(passphraseField(), { target: { value: "   " } });
    expect(confirm.disabled).toBe(true);

    fireEvent.change(passphraseField(), { target: { value: "  secret  " } });
    expect(confirm.disabled).toBe(false);
    fireEvent.click(confirm);
    await waitFor(() => expect(passphraseField().value).toBe(""));
    expect(onConfirm).toHaveBeenCalledWith("secret");

    // Enter in the field confirms too.
    fireEvent.change(passphraseField(), { target: { value: "again" } });
    fireEvent.submit(passphraseField().form!);
    await waitFor(() => expect(onConfirm).toHaveBeenCalledTimes(2));
    expect(passphraseField().value).toBe("");
  });

  it("tells a failure inside itself until the next try, and opens again without it", async () => {
    let reject = true;
    const onConfirm = vi.fn(async () => {
      if (reject) throw new Error("A capsule with this logical path is already registered.");
    });
    const props = { title: "Create Capsule", confirmLabel: "Create Capsule", onClose: () => {}, onConfirm };
    const view = render(h(PassphraseModal, { ...props, isOpen: true }));
    const dialog = () => within(screen.getByRole("dialog", { name: "Create Capsule" }));

    fireEvent.change(passphraseField(), { target: { value: "pw" } });
    fireEvent.click(dialog().getByRole("button", { name: "Create Capsule" }));
    await waitFor(() =>
      expect(dialog().getByRole("alert").textContent).toBe("A capsule with this logical path is already registered."),
    );

    reject = false;
    fireEvent.change(passphraseField(), { target: { value: "pw" } });
    fireEvent.click(dialog().getByRole("button", { name: "Create Capsule" }));
    await waitFor(() => expect(onConfirm).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(dialog().queryByRole("alert")).toBeNull());

    reject = true;
    fireEvent.change(passphraseField(), { target: { value: "pw" } });
    fireEvent.click(dialog().getByRole("button", { name: "Create Capsule" }));
    await waitFor(() => expect(dialog().getByRole("alert")).toBeTruthy());
    view.rerender(h(PassphraseModal, { ...props, isOpen: false }));
    view.rerender(h(PassphraseModal, { ...props, isOpen: true }));
    expect(dialog().queryByRole("alert")).toBeNull();
  });

  it("is inert while busy", () => {
    const onConfirm = vi.fn();
    render(
      h(PassphraseModal, {
        isOpen: true,
        title: "Create Capsule",
        confirmLabel: "Create Capsule",
        busy: true,
        onClose: () => {},
        onConfirm,
      }),
    );
    fireEvent.change(passphraseField(), { target: { value: "secret" } });
    expect((screen.getByRole("button", { name: "Working..." }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(passphraseField().form!);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("cannot be dismissed while busy", () => {
    const onClose = vi.fn();
    render(h(PassphraseModal, { isOpen: true, title: "Open Research", confirmLabel: "Open Capsule", busy: true, onClose, onConfirm: vi.fn() }));
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close modal" }));
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ["pw", "pw ", "pw"],
    ["pw", "pW", null],
    ["pw", "", null],
  ])("asked twice, %j and %j confirm %j", async (first, second, confirmed) => {
    const onConfirm = vi.fn(async () => undefined);
    render(h(PassphraseModal, { isOpen: true, title: "Create Capsule", confirmLabel: "Create Capsule", confirmTwice: true, onClose: () => {}, onConfirm }));
    const dialog = within(screen.getByRole("dialog", { name: "Create Capsule" }));
    fireEvent.change(passphraseField(), { target: { value: first } });
    fireEvent.change(dialog.getByLabelText("Confirm passphrase"), { target: { value: second } });
    fireEvent.submit(passphraseField().form!);
    if (confirmed != null) {
      await waitFor(() => expect(onConfirm).toHaveBeenCalledWith(confirmed));
      return;
    }
    await act(async () => undefined);
    expect(onConfirm).not.toHaveBeenCalled();
    if (second !== "") {
      expect(dialog.getByRole("alert").textContent).toBe("Passphrases do not match.");
      expect(passphraseField().value).toBe("");
    }
  });
});

describe("capsule settings panel", () => {
  let fake: FakeIpc;
  const research = capsuleEntry("Research", "research.db");
  const archive = capsuleEntry("Archive", "archive.db", { last_opened_at: "" });

  beforeEach(async () => {
    fake = installFakeIpc({ capsules: [research, archive], files: { "research.db": "right", "archive.db": "old" } });
    await act(() => capsuleStore.getState().loadRegistry());
  });

  function row(name: string) {
    return within(screen.getByRole("listitem", { name }));
  }

  it("unlocks with a passphrase: a wrong one keeps the dialog with its field emptied, the right one closes it", async () => {
    render(h(CapsuleSettingsPanel));
    expect(screen.getByText("No capsule is unlocked in this session.")).toBeTruthy();
    expect(row("Archive").getByText("Last opened: —")).toBeTruthy();

    fireEvent.click(row("Research").getByRole("button", { name: "Unlock" }));
    const dialog = within(screen.getByRole("dialog", { name: "Open Research" }));
    // Opening asks once; only creating asks for the passphrase again.
    expect(dialog.queryByLabelText("Confirm passphrase")).toBeNull();
    expect(dialog.getByText("Enter the passphrase for this capsule to open the local passphrase-protected workspace.")).toBeTruthy();

    fireEvent.change(passphraseField(), { target: { value: "wrong" } });
    fireEvent.click(dialog.getByRole("button", { name: "Open Capsule" }));
    // The dialog covers the alert line, so it tells the failure itself as well.
    await waitFor(() => expect(dialog.getByRole("alert").textContent).toBe("Incorrect passphrase"));
    expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toEqual([
      "Incorrect passphrase",
      "Incorrect passphrase",
    ]);
    await waitFor(() => expect(passphraseField().value).toBe(""));
    expect(screen.getByRole("dialog", { name: "Open Research" })).toBeTruthy();

    fireEvent.change(passphraseField(), { target: { value: "right" } });
    fireEvent.click(dialog.getByRole("button", { name: "Open Capsule" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(row("Research").getByText("Unlocked")).toBeTruthy();
    expect(row("Research").getByRole("button", { name: "Reopen" })).toBeTruthy();
    expect(screen.getByText(/^Runtime unlocked at .+\.$/)).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();

    const remove = row("Research").getByRole("button", { name: "Delete" }) as HTMLButtonElement;
    expect(remove.disabled).toBe(true);
    expect(remove.title).toBe("Unlock another capsule before removing this one");
    expect((row("Archive").getByRole("button", { name: "Delete" }) as HTMLButtonElement).title).toBe("Remove capsule");
  });

  it("creates from the trimmed fields, then empties them", async () => {
    render(h(CapsuleSettingsPanel));
    const name = screen.getByLabelText("Capsule name") as HTMLInputElement;
    const path = screen.getByLabelText("Capsule logical filename") as HTMLInputElement;
    const create = screen.getByRole("button", { name: "Create capsule" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.change(name, { target: { value: " Notes " } });
    fireEvent.change(path, { target: { value: " notes.db " } });
    fireEvent.click(create);

    const dialog = within(screen.getByRole("dialog", { name: "Create Capsule" }));
    fireEvent.change(passphraseField(), { target: { value: "pw" } });
    fireEvent.change(screen.getByLabelText("Confirm passphrase"), { target: { value: "pw" } });
    fireEvent.click(dialog.getByRole("button", { name: "Create Capsule" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    expect(fake.calls.slice(-2)).toEqual([
      ["create_capsule", { path: "notes.db", passphrase: "pw" }],
      ["create_capsule_entry", { name: "Notes", path: "notes.db" }],
    ]);
    expect(row("Notes").getByText("Unlocked")).toBeTruthy();
    expect(name.value).toBe("");
    expect(path.value).toBe("");
  });

  it("shows a failed rename in the dialog behind \"Error: \" and in the alert line", async () => {
    render(h(CapsuleSettingsPanel));
    fireEvent.click(row("Archive").getByRole("button", { name: "Rename" }));
    const dialog = within(screen.getByRole("dialog", { name: "Rename Capsule" }));
    fake.handlers.rename_capsule_entry = () => {
      throw "Capsule not found";
    };
    fireEvent.change(dialog.getByLabelText("Capsule name"), { target: { value: "Gone" } });
    fireEvent.click(dialog.getByRole("button", { name: "Rename" }));
    await waitFor(() => expect(dialog.getByRole("alert").textContent).toBe("Error: Capsule not found"));
    const alerts = screen.getAllByRole("alert").map((alert) => alert.textContent);
    expect(alerts).toContain("Capsule not found");
  });

  it("removes with the check box's state, which starts unticked every time", async () => {
    render(h(CapsuleSettingsPanel));
    const openRemove = () => fireEvent.click(row("Archive").getByRole("button", { name: "Delete" }));
    const box = () =>
      screen.getByLabelText(
        "Also permanently delete the capsule database and metadata files. This cannot be undone.",
      ) as HTMLInputElement;

    openRemove();
    expect(screen.getByRole("dialog", { name: "Remove Capsule" }).textContent).toContain("Remove Archive from this app.");
    fireEvent.click(box());
    expect(box().checked).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    openRemove();
    expect(box().checked).toBe(false);

    fireEvent.click(box());
    fireEvent.click(screen.getByRole("button", { name: "Remove Capsule" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.calls.at(-1)).toEqual(["delete_capsule_entry", { capsuleId: archive.id, deleteFile: true }]);
    expect(screen.queryByRole("listitem", { name: "Archive" })).toBeNull();
  });
});
