import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import SavedMemoryList from "../../src/memory/SavedMemoryList";
import ProposalQueue from "../../src/memory/ProposalQueue";
import { DEFAULT_PROPOSAL_FILTERS } from "../../src/memory/proposalInbox";
import type { MemoryProposal, SavedMemoryItem } from "../../src/lib/memoryCommands";

// jsdom lays nothing out: a scroll box shows 400 px and a row stands 100 px tall, as a small window would.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(400);
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(100);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function item(id: number): SavedMemoryItem {
  return {
    id,
    type: "preference",
    scope: "global",
    scope_id: null,
    key: `key-${id}`,
    value: `value ${id}`,
    confidence: null,
    status: "active",
    source_kind: "manual",
    source_id: null,
    tags: null,
    expires_at: null,
    pinned: false,
    created_at: "2026-02-02T10:00:00.000Z",
    updated_at: "2026-02-02T10:00:00.000Z",
    last_confirmed_at: null,
  };
}

function proposal(id: number): MemoryProposal {
  return {
    id,
    proposal_type: "summary",
    source_run_id: null,
    target_scope: "thread",
    payload_json: "{}",
    status: "pending",
    created_at: "2026-02-02T10:00:00.000Z",
    reviewed_at: null,
  };
}

const ids = (count: number) => Array.from({ length: count }, (_, i) => i + 1);

// Each list as the page renders it: `select` is called with the id of the row clicked.
const lists = [
  {
    name: "Saved Memory",
    label: "Saved memory items",
    windowedAt: 201,
    plainAt: 200,
    attribute: "data-item-id",
    show(count: number, selectedId: number | null, select: (id: number) => void) {
      const items = ids(count).map(item);
      return (
        <SavedMemoryList
          items={items}
          shown={items}
          loading={false}
          answered
          selectedId={selectedId}
          filtersActive={false}
          onSelect={(chosen) => select(chosen.id)}
          onClearFilters={() => undefined}
          onCreate={() => undefined}
          onReviewProposals={() => undefined}
        />
      );
    },
  },
  {
    name: "Proposals",
    label: "Proposals",
    // The page lists at most 200 proposals: a full queue is windowed.
    windowedAt: 200,
    plainAt: 100,
    attribute: "data-proposal-id",
    show(count: number, selectedId: number | null, select: (id: number) => void) {
      return (
        <ProposalQueue
          proposals={ids(count).map(proposal)}
          listAnswered
          listLoading={false}
          actors={[]}
          filters={{ ...DEFAULT_PROPOSAL_FILTERS }}
          onFiltersChange={() => undefined}
          filterPanelOpen={false}
          filtersActive={false}
          ticked={new Set()}
          onTickedChange={() => undefined}
          selectedId={selectedId}
          onSelect={select}
          previewId={null}
          onPreviewChange={() => undefined}
          busy={false}
          bulkHint={false}
          onDismissBulkHint={() => undefined}
          onBulk={() => undefined}
          onCreate={() => undefined}
        />
      );
    },
  },
];

describe.each(lists)("the $name list", (list) => {
  const rowIds = () =>
    [...within(screen.getByRole("list", { name: list.label })).getAllByRole("listitem")].map((row) =>
      Number(row.querySelector(`[${list.attribute}]`)?.getAttribute(list.attribute)),
    );

  it("renders every row of a short list", () => {
    render(list.show(list.plainAt, null, () => undefined));
    expect(rowIds()).toEqual(ids(list.plainAt));
  });

  it("mounts only a window of a long list, from its first row, in list order", () => {
    render(list.show(list.windowedAt, null, () => undefined));
    const shown = rowIds();
    expect(shown[0]).toBe(1);
    expect(shown.length).toBeLessThan(list.windowedAt / 2);
    expect(shown).toEqual([...shown].sort((a, b) => a - b));
  });

  it("keeps the selected row far down in the page, where it can be clicked", () => {
    const select = vi.fn();
    const far = list.windowedAt - 3;
    render(list.show(list.windowedAt, far, select));
    const shown = rowIds();
    expect(shown).toContain(far);
    expect(shown).not.toContain(far - 20);
    const row = document.querySelector(`[${list.attribute}="${far}"]`) as HTMLElement;
    expect(row.getAttribute("aria-current")).toBe("true");
    fireEvent.click(row);
    expect(select).toHaveBeenCalledWith(far);
  });
});
