// "Import AI Export" while its import runs: it cannot be dismissed and it counts the time.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import ImportExportDialog, { elapsedClock } from "../../src/knowledge/ImportExportDialog";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the import dialog", () => {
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

  it("stays up while importing, shows the time elapsed, and closes once the import is done", async () => {
    vi.useFakeTimers();
    let finish: () => void = () => undefined;
    const onImport = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const onClose = vi.fn();
    render(<ImportExportDialog isOpen path="/home/me/chatgpt-export.zip" onClose={onClose} onImport={onImport} />);
    expect(screen.queryByText(/Large exports take a minute or more/)).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Import Export" }));
    expect(onImport).toHaveBeenCalledWith("chatgpt", "/home/me/chatgpt-export.zip");
    expect(screen.getByRole("button", { name: "Importing..." })).toHaveProperty("disabled", true);
    expect(screen.getByText(/Large exports take a minute or more/)).toBeTruthy();
    expect(screen.getByTestId("import-elapsed").textContent).toBe("0:00");

    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByLabelText("Close modal"));
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => vi.advanceTimersByTime(65_000));
    expect(screen.getByTestId("import-elapsed").textContent).toBe("1:05");

    await act(async () => finish());
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("after a failed import keeps the dialog with the reason and lets it be closed again", async () => {
    const onClose = vi.fn();
    render(
      <ImportExportDialog isOpen path="/tmp/export.json" onClose={onClose} onImport={() => Promise.reject(new Error("Unsupported export"))} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Import Export" }));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Unsupported export");
    expect(screen.queryByTestId("import-elapsed")).toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
