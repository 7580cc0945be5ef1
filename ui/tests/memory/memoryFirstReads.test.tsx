// The memory pages' first reads leave from the document's head, before the pages render (app/startReads.ts). Each must
// be exactly what the page and its lifecycle strip then ask for: a read whose arguments drifted would go to the
// backend twice, the early answer unused.
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import type { ComponentType } from "react";
import { sendEarlyReads } from "../../src/lib/readCache";
import { firstReadsAt } from "../../src/app/routeTable";
import Proposals from "../../src/memory/Proposals";
import SavedMemory from "../../src/memory/SavedMemory";
import { installBridge } from "../support/bridge";

const HEALTH = { active_count: 0, deprecated_count: 0, pending_proposal_count: 0, old_unconfirmed_count: 0, conflict_count: 0, conflicts: [] };

afterEach(() => {
  cleanup();
  delete window.__QUILLMARK_IPC__;
  delete window.__QUILLMARK_EARLY_READS__;
});

describe("a memory page opened by its address", () => {
  it.each<[string, ComponentType, string]>([
    ["/proposals", Proposals, "No proposals yet"],
    ["/proposals?proposalId=7", Proposals, "No proposals yet"],
    ["/proposals?status=pending", Proposals, "No proposals yet"],
    ["/memory", SavedMemory, "No saved memory yet"],
    ["/memory?itemId=3", SavedMemory, "No saved memory yet"],
  ])("at %s takes every early read and sends nothing twice", async (address, Page, emptyText) => {
    const calls = installBridge({ get_memory_health: () => HEALTH }, { unhandled: "empty" });
    const url = new URL(address, "http://localhost");
    const { reads, laterReads } = firstReadsAt(url.pathname, url.search);
    sendEarlyReads([...reads, ...laterReads]);
    const early = calls.map(([name, args]) => `${name} ${JSON.stringify(args)}`);
    expect(early.length).toBeGreaterThan(0);

    render(
      <MemoryRouter initialEntries={[address]}>
        <Page />
      </MemoryRouter>,
    );
    await screen.findByText(emptyText);
    await waitFor(() => expect(screen.queryAllByText("Loading")).toEqual([]));
    expect(Object.keys(window.__QUILLMARK_EARLY_READS__ ?? {})).toEqual([]);
    expect(calls.map(([name, args]) => `${name} ${JSON.stringify(args)}`)).toEqual(early);
  });
});
