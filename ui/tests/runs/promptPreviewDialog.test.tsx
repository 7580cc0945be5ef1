// The preview dialog cannot be dismissed while its send runs, and can be at any other time.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import PromptPreviewDialog from "../../src/runs/PromptPreviewDialog";

function renderDialog(busy: boolean) {
  const onClose = vi.fn();
  render(
    <PromptPreviewDialog
      isOpen
      onClose={onClose}
      onConfirm={() => undefined}
      title="Chat Context Preview"
      confirmLabel="Send Message"
      targetLabel="Local Ollama / m"
      role="user"
      prompt="hello"
      pack={null}
      memoryPreview={null}
      memoryRefreshing={false}
      memoryScopeLabel={null}
      busy={busy}
    />,
  );
  return onClose;
}

afterEach(cleanup);

describe("the preview dialog", () => {
  it.each([
    [true, 0],
    [false, 1],
  ])("while busy=%s, Escape and Close dismiss it %i time(s) each", (busy, times) => {
    const onClose = renderDialog(busy);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(times);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(times * 2);
    expect(screen.getByRole("button", { name: busy ? "Sending..." : "Send Message" })).toBeTruthy();
  });
});
