// The Lab's conversation view says plainly when the index is behind: in its controls, beside the index counts,
// and where a retrieval found nothing.
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import ChatPanel, { type ChatPanelProps } from "../../src/runs/ChatPanel";
import { INITIAL_RETRIEVAL_SETTINGS, OFFLINE_TARGET } from "../../src/runs/chatTarget";
import type { IndexLag } from "../../src/lib/longWork";

const noop = () => undefined;

function renderPanel(patch: Partial<ChatPanelProps>) {
  const props: ChatPanelProps = {
    providers: [],
    target: { targetId: OFFLINE_TARGET, model: "" } as ChatPanelProps["target"],
    targetLabel: "Log only",
    remoteBlocked: false,
    onTargetChange: noop,
    onModelChange: noop,
    onRefreshProviders: noop,
    retrieval: { ...INITIAL_RETRIEVAL_SETTINGS },
    onRetrievalChange: noop,
    indexStatus: { indexed_docs: 40, db_messages: 125, needs_rebuild: true },
    rebuilding: false,
    onRebuild: noop,
    busy: false,
    error: null,
    onStop: noop,
    lastHits: [],
    lastQuery: "tomatoes",
    sourcesShown: true,
    onToggleSources: noop,
    onInsertHits: noop,
    onOpenSource: noop,
    messages: [],
    provenance: new Map(),
    onOpenRun: noop,
    onRegenerate: noop,
    onCreateProposal: noop,
    onSaveAsMemory: noop,
    onUseAsContext: noop,
    composerLabel: "Composer",
    composerHeading: "Composer",
    composer: null,
    ...patch,
  };
  render(<ChatPanel {...props} />);
  fireEvent.click(screen.getByRole("button", { name: "Controls" }));
}

afterEach(() => cleanup());

describe("the Lab's index texts", () => {
  const catchingUp: IndexLag = { phase: "catching_up", done: 40, total: 125 };
  it.each([
    ["catching up", catchingUp, "Index catching up", "No sources found yet. The index is still catching up: 40 of 125 messages indexed."],
    ["level but stale", null, "Index stale", "No sources found"],
  ])("when the index is %s", (_label, lag, controlText, sourcesText) => {
    renderPanel({ indexLag: lag });
    expect(screen.getByText(controlText)).toBeTruthy();
    expect(screen.getByText(sourcesText)).toBeTruthy();
    expect(screen.queryAllByRole("progressbar")).toHaveLength(lag ? 1 : 0);
  });

  it("shows a rebuild's counts when it reports them, and a bar without counts until then", () => {
    renderPanel({ rebuilding: true, indexLag: null });
    expect(screen.getByRole("progressbar", { name: "Index progress" }).hasAttribute("aria-valuenow")).toBe(false);
    cleanup();
    renderPanel({ rebuilding: true, indexLag: { phase: "rebuilding", done: 7, total: 70 } });
    expect(screen.getByTestId("lab-index-lag").textContent).toBe("Rebuilding the index: 7 of 70 messages indexed.");
    expect(screen.getByRole("progressbar", { name: "Index progress" }).getAttribute("aria-valuenow")).toBe("7");
  });
});
