// The Search page while the message index is behind the capsule: it says so instead of "No results", follows
// the index worker's events, and shows a rebuild's progress.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import SearchView from "../../src/knowledge/Search";
import type { ProgressEvent } from "../../src/lib/invokeCommand";

const HIT = {
  message_id: 9, thread_id: 2, project_id: 1, project_name: "P", thread_title: "Garden", role: "user",
  content: "tomatoes in raised beds", created_at: "2024-01-01T00:00:00Z", score: 1.5,
};

interface Backend {
  status: { exists: boolean; indexed_docs: number; db_messages: number; needs_rebuild: boolean; last_rebuild_at: null };
  hits: unknown[];
  /** What the search answer says of the index when it answered. */
  answeredBehind: boolean;
  rebuild: Promise<null>;
  emit(event: ProgressEvent): void;
}

function installBackend(indexed: number, total: number): Backend {
  const listeners = new Set<(event: ProgressEvent) => void>();
  const backend: Backend = {
    status: { exists: true, indexed_docs: indexed, db_messages: total, needs_rebuild: false, last_rebuild_at: null },
    hits: [],
    answeredBehind: false,
    rebuild: Promise.resolve(null),
    emit: (event) => act(() => listeners.forEach((listener) => listener(event))),
  };
  window.__QUILLMARK_IPC__ = {
    invoke: async (name: string) => {
      if (name === "get_index_status") return { ...backend.status };
      if (name === "retrieve")
        return { hits: backend.hits, used_mode: "lexical", debug: null, index_catching_up: backend.answeredBehind };
      if (name === "rebuild_fulltext_index") return backend.rebuild;
      return [];
    },
    listen(callback: (event: ProgressEvent) => void) {
      listeners.add(callback);
      return () => listeners.delete(callback);
    },
  };
  return backend;
}

function renderSearch() {
  render(
    <MemoryRouter>
      <SearchView />
    </MemoryRouter>,
  );
}

async function search(text: string) {
  fireEvent.change(screen.getByLabelText("Search query"), { target: { value: text } });
  fireEvent.click(screen.getByRole("button", { name: "Search" }));
  await waitFor(() => expect(screen.getByRole("button", { name: "Search" })).toHaveProperty("textContent", "Search"));
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__QUILLMARK_IPC__;
});

describe("Search while the index catches up", () => {
  it("answers an empty search with how far the index is, never 'No results found'", async () => {
    installBackend(40, 1250);
    renderSearch();
    expect((await screen.findByTestId("index-lag")).textContent).toBe("The index is still catching up: 40 of 1,250 messages indexed.");
    fireEvent.click(screen.getByRole("button", { name: "Messages" }));
    await search("tomatoes");
    expect(screen.getByText("The index is still catching up")).toBeTruthy();
    expect(screen.getByText("40 of 1,250 messages indexed. Messages not indexed yet cannot be found: search again in a moment.")).toBeTruthy();
    expect(screen.queryByText("No results found")).toBeNull();
  });

  it("says so beside the hits it found, and only while the index is behind", async () => {
    const backend = installBackend(1, 2);
    backend.hits = [HIT];
    renderSearch();
    fireEvent.click(screen.getByRole("button", { name: "Messages" }));
    await search("tomatoes");
    await screen.findByText("tomatoes in raised beds");
    // Beside the polite line that counts the hits.
    const note = screen.getByText(
      "The index is still catching up: 1 of 2 messages indexed. Messages not indexed yet are missing from these results.",
    );
    expect(note.getAttribute("role")).toBe("status");
    backend.status = { ...backend.status, indexed_docs: 2 };
    await search("tomatoes");
    expect(screen.queryByText(/The index is still catching up/)).toBeNull();
  });

  it("trusts the search's own word that the index was behind, though the index caught up before the status read", async () => {
    const backend = installBackend(5, 5);
    backend.answeredBehind = true;
    renderSearch();
    await screen.findByText("Message index: 5/5 documents (healthy)");
    fireEvent.click(screen.getByRole("button", { name: "Messages" }));
    await search("tomatoes");
    expect(screen.getByText("The index is still catching up")).toBeTruthy();
    expect(screen.queryByText("No results found")).toBeNull();
    backend.hits = [HIT];
    await search("tomatoes");
    await screen.findByText("tomatoes in raised beds");
    expect(screen.getByText("The index is still catching up. Messages not indexed yet are missing from these results.")).toBeTruthy();
    // A later answer from a level index says nothing of it.
    backend.answeredBehind = false;
    await search("tomatoes");
    expect(screen.queryByText(/The index is still catching up/)).toBeNull();
  });

  it("follows the worker's events and reads the status again once it is idle", async () => {
    const backend = installBackend(5, 5);
    renderSearch();
    await screen.findByText("Message index: 5/5 documents (healthy)");
    expect(screen.queryByTestId("index-lag")).toBeNull();
    backend.emit({ task: "index", phase: "catching_up", done: 10, total: 300 });
    expect(screen.getByTestId("index-lag").textContent).toBe("The index is still catching up: 10 of 300 messages indexed.");
    backend.status = { ...backend.status, indexed_docs: 305, db_messages: 305 };
    backend.emit({ task: "index", phase: "catching_up", done: 300, total: 300 });
    await screen.findByText("Message index: 305/305 documents (healthy)");
    expect(screen.queryByTestId("index-lag")).toBeNull();
  });

  it("shows a rebuild's progress from its events", async () => {
    const backend = installBackend(0, 40);
    let finish: (value: null) => void = () => undefined;
    backend.rebuild = new Promise((resolve) => (finish = resolve));
    renderSearch();
    await screen.findByTestId("index-lag");
    fireEvent.click(screen.getByRole("button", { name: "Rebuild index" }));
    const bar = await screen.findByRole("progressbar", { name: "Index rebuild progress" });
    expect(bar.hasAttribute("aria-valuenow")).toBe(false);
    expect(screen.getByTestId("rebuild-progress").textContent).toBe("Rebuilding the index...");
    // The header does not say "catching up" beside a running rebuild.
    expect(screen.queryByTestId("index-lag")).toBeNull();

    backend.emit({ task: "index", phase: "rebuilding", done: 10, total: 40 });
    expect([bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-valuemax")]).toEqual(["10", "40"]);
    expect(screen.getByTestId("rebuild-progress").textContent).toBe("Rebuilding the index: 10 of 40 messages indexed.");

    backend.status = { ...backend.status, indexed_docs: 40 };
    await act(async () => finish(null));
    await screen.findByText("Message index: 40/40 documents (healthy)");
    expect(screen.queryByRole("progressbar")).toBeNull();
  });
});
