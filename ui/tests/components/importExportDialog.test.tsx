// "Import AI Export": while its import runs it cannot be dismissed, counts the time, shows the backend's
// progress and offers Cancel; afterwards it keeps the result, the cancellation or the reason in view.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import ImportExportDialog, { elapsedClock, importProgressText } from "../../src/components/ImportExportDialog";
import type { ProgressEvent } from "../../src/lib/invokeCommand";

interface FakeBridge {
  calls: string[];
  indexStatus: { exists: boolean; indexed_docs: number; db_messages: number; needs_rebuild: boolean; last_rebuild_at: null };
  emit(event: ProgressEvent): void;
}

/** A transport that answers the dialog's own calls and, when asked to, delivers progress events. */
function installBridge({ withEvents }: { withEvents: boolean }): FakeBridge {
  const listeners = new Set<(event: ProgressEvent) => void>();
  const fake: FakeBridge = {
    calls: [],
    indexStatus: { exists: true, indexed_docs: 0, db_messages: 0, needs_rebuild: false, last_rebuild_at: null },
    emit: (event) => act(() => listeners.forEach((listener) => listener(event))),
  };
  window.__QUILLMARK_IPC__ = {
    invoke: async (name: string) => {
      fake.calls.push(name);
      return name === "get_index_status" ? { ...fake.indexStatus } : null;
    },
    ...(withEvents
      ? {
          listen(callback: (event: ProgressEvent) => void) {
            listeners.add(callback);
            return () => listeners.delete(callback);
          },
        }
      : {}),
  };
  return fake;
}

/** An import that the test finishes or fails when it chooses. */
function heldImport() {
  const held: { resolve: (text: string) => void; reject: (reason: unknown) => void } = { resolve: () => undefined, reject: () => undefined };
  const onImport = vi.fn(
    () =>
      new Promise<string>((resolve, reject) => {
        held.resolve = resolve;
        held.reject = reject;
      }),
  );
  return { onImport, held };
}

const PATH = "/home/me/chatgpt-export.zip";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__QUILLMARK_IPC__;
});

describe("the import dialog's texts", () => {
  it.each([
    [0, "0:00"],
    [999, "0:00"],
    [7_000, "0:07"],
    [95_400, "1:35"],
    [720_000, "12:00"],
    [-5, "0:00"],
  ])("writes %i ms as %s", (milliseconds, text) => {
    expect(elapsedClock(milliseconds)).toBe(text);
  });

  it.each([
    [{ phase: "reading", done: 3, total: 1200 }, "Reading conversations: 3 of 1,200"],
    [{ phase: "writing", done: 127909, total: 127909 }, "Writing messages: 127,909 of 127,909"],
    [{ phase: "media", done: 0, total: 4 }, "Copying media files: 0 of 4"],
    [{ phase: "media", done: 0, total: 0 }, "Copying media files..."],
    [{ phase: "something new", done: 1, total: 2 }, "Importing: 1 of 2"],
  ])("says %o as %s", (counts, text) => {
    expect(importProgressText({ task: "import", ...counts })).toBe(text);
  });
});

describe("the import dialog while the import runs", () => {
  it("cannot be dismissed, counts the time and, without progress events, shows a bar without counts", async () => {
    vi.useFakeTimers();
    installBridge({ withEvents: false });
    const { onImport } = heldImport();
    const onClose = vi.fn();
    render(<ImportExportDialog isOpen path={PATH} onClose={onClose} onImport={onImport} />);
    expect(screen.queryByRole("progressbar")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Import Export" }));
    expect(onImport).toHaveBeenCalledWith("chatgpt", PATH);
    expect(screen.getByRole("button", { name: "Importing..." })).toHaveProperty("disabled", true);
    expect(screen.getByText("Large exports take a minute or more.")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Import progress" }).hasAttribute("aria-valuenow")).toBe(false);
    expect(screen.getByTestId("import-elapsed").textContent).toBe("0:00");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));

    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByLabelText("Close modal"));
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => vi.advanceTimersByTime(65_000));
    expect(screen.getByTestId("import-elapsed").textContent).toBe("1:05");
  });

  it("fills its bar from the import's own events and ignores other tasks", () => {
    const bridge = installBridge({ withEvents: true });
    render(<ImportExportDialog isOpen path={PATH} onClose={() => undefined} onImport={heldImport().onImport} />);
    // An event heard before the import started belongs to no run of this dialog.
    bridge.emit({ task: "import", phase: "writing", done: 9, total: 10 });
    fireEvent.click(screen.getByRole("button", { name: "Import Export" }));
    const bar = screen.getByRole("progressbar", { name: "Import progress" });
    expect(bar.hasAttribute("aria-valuenow")).toBe(false);

    bridge.emit({ task: "import", phase: "reading", done: 12, total: 40 });
    expect([bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-valuemax")]).toEqual(["12", "40"]);
    expect(screen.getByTestId("import-progress").textContent).toBe("Reading conversations: 12 of 40");

    bridge.emit({ task: "index", phase: "catching_up", done: 1, total: 99 });
    bridge.emit({ task: "import", phase: "writing", done: 1500, total: 6000 });
    expect(bar.getAttribute("aria-valuetext")).toBe("Writing messages: 1,500 of 6,000");
    expect(screen.getByTestId("import-progress").textContent).toBe("Writing messages: 1,500 of 6,000");
  });

  it("stops through Cancel and then shows a cancellation, not an error, ready for another try", async () => {
    const bridge = installBridge({ withEvents: true });
    const { onImport, held } = heldImport();
    const onClose = vi.fn();
    render(<ImportExportDialog isOpen path={PATH} onClose={onClose} onImport={onImport} />);
    fireEvent.click(screen.getByRole("button", { name: "Import Export" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(bridge.calls).toEqual(["plugin:task|cancel"]));
    expect(screen.getByRole("button", { name: "Cancelling..." })).toHaveProperty("disabled", true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => held.reject("Import cancelled"));
    expect(screen.getByTestId("import-outcome").textContent).toBe("Import cancelled. Nothing was imported.");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Import Export" })).toHaveProperty("disabled", false);
    expect(document.activeElement).toBe(screen.getByLabelText("Import as"));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("goes on running when the stop call itself fails", async () => {
    installBridge({ withEvents: false });
    window.__QUILLMARK_IPC__!.invoke = async (name: string) => {
      throw `Command ${name} not found`;
    };
    render(<ImportExportDialog isOpen path={PATH} onClose={() => undefined} onImport={heldImport().onImport} />);
    fireEvent.click(screen.getByRole("button", { name: "Import Export" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await screen.findByRole("button", { name: "Cancel" });
    expect(screen.getByRole("button", { name: "Importing..." })).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith("Failed to cancel the import:", "Command plugin:task|cancel not found");
  });
});

describe("the import dialog after the import", () => {
  it("keeps the result in its polite status line, follows the index as it catches up, and closes by Close", async () => {
    const bridge = installBridge({ withEvents: true });
    bridge.indexStatus = { ...bridge.indexStatus, indexed_docs: 40, db_messages: 125 };
    const { onImport, held } = heldImport();
    const onClose = vi.fn();
    render(<ImportExportDialog isOpen path={PATH} onClose={onClose} onImport={onImport} />);
    const outcome = screen.getByTestId("import-outcome");
    expect([outcome.getAttribute("role"), outcome.getAttribute("aria-live"), outcome.textContent]).toEqual(["status", "polite", ""]);
    fireEvent.click(screen.getByRole("button", { name: "Import Export" }));

    await act(async () => held.resolve("Imported 2 ChatGPT conversations and 0 media assets."));
    expect(outcome.textContent).toBe("Imported 2 ChatGPT conversations and 0 media assets.");
    expect(onClose).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("button", { name: "Import Export" })).toBeNull();

    const lag = await screen.findByTestId("import-index-lag");
    expect(lag.textContent).toBe("The index is still catching up: 40 of 125 messages indexed.");
    bridge.emit({ task: "index", phase: "catching_up", done: 100, total: 125 });
    expect(lag.textContent).toBe("The index is still catching up: 100 of 125 messages indexed.");
    // Once the worker is idle the status is read again, and the dialog stops saying it is behind.
    bridge.indexStatus = { ...bridge.indexStatus, indexed_docs: 125 };
    bridge.emit({ task: "index", phase: "catching_up", done: 125, total: 125 });
    await waitFor(() => expect(screen.queryByTestId("import-index-lag")).toBeNull());
    expect(bridge.calls.filter((name) => name === "get_index_status")).toHaveLength(2);

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("without progress events reads the index status again until it has caught up", async () => {
    const bridge = installBridge({ withEvents: false });
    bridge.indexStatus = { ...bridge.indexStatus, indexed_docs: 0, db_messages: 5 };
    const { onImport, held } = heldImport();
    render(<ImportExportDialog isOpen path={PATH} onClose={() => undefined} onImport={onImport} />);
    fireEvent.click(screen.getByRole("button", { name: "Import Export" }));
    await act(async () => held.resolve("Imported 1 ChatGPT conversations and 0 media assets."));
    await screen.findByText("The index is still catching up: 0 of 5 messages indexed.");
    bridge.indexStatus = { ...bridge.indexStatus, indexed_docs: 5 };
    await waitFor(() => expect(screen.queryByTestId("import-index-lag")).toBeNull(), { timeout: 5000 });
  });

  it.each([
    [new Error("Unsupported export"), "Unsupported export"],
    ["This archive holds no ChatGPT conversations; it looks like a Claude export.", "This archive holds no ChatGPT conversations; it looks like a Claude export."],
    [new Error(""), "Failed to import export."],
  ])("after the failure %o shows the reason, keeps the file, and lets another provider try", async (failure, text) => {
    installBridge({ withEvents: false });
    const onImport = vi.fn().mockRejectedValueOnce(failure).mockResolvedValueOnce("Imported 1 Claude conversations and 0 media assets.");
    const onClose = vi.fn();
    render(<ImportExportDialog isOpen path={PATH} onClose={onClose} onImport={onImport} />);
    fireEvent.click(screen.getByRole("button", { name: "Import Export" }));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", text);
    expect(screen.queryByTestId("import-elapsed")).toBeNull();
    expect(screen.getByText(PATH)).toBeTruthy();
    expect(screen.getByTestId("import-outcome").textContent).toBe("");

    fireEvent.change(screen.getByLabelText("Import as"), { target: { value: "claude" } });
    fireEvent.click(screen.getByRole("button", { name: "Import Export" }));
    await screen.findByText("Imported 1 Claude conversations and 0 media assets.");
    expect(onImport.mock.calls).toEqual([
      ["chatgpt", PATH],
      ["claude", PATH],
    ]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("opened again starts over from the guess without the last result", async () => {
    installBridge({ withEvents: false });
    const onImport = vi.fn().mockResolvedValue("Imported 2 Grok conversations and 0 media assets.");
    const { rerender } = render(<ImportExportDialog isOpen path="/x/grok.zip" onClose={() => undefined} onImport={onImport} />);
    fireEvent.click(screen.getByRole("button", { name: "Import Export" }));
    await screen.findByText("Imported 2 Grok conversations and 0 media assets.");
    rerender(<ImportExportDialog isOpen={false} path={null} onClose={() => undefined} onImport={onImport} />);
    rerender(<ImportExportDialog isOpen path="/x/claude.zip" onClose={() => undefined} onImport={onImport} />);
    expect(screen.getByTestId("import-outcome").textContent).toBe("");
    expect((screen.getByLabelText("Import as") as HTMLSelectElement).value).toBe("claude");
    expect(screen.getByRole("button", { name: "Import Export" })).toHaveProperty("disabled", false);
  });
});
