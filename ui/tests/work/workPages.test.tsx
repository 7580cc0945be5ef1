// The Library and Projects pages against a bridge whose answers the test gives (or holds back) by hand: what
// the pages show before a list answers, after an action fails, and when an answer arrives late.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import Library from "../../src/work/Library";
import Projects from "../../src/work/Projects";
import { loadProviders, saveProviders } from "../../src/lib/providers";
import { resetWorkState } from "../../src/work/workStore";
import type { Message, Project, Thread } from "../../src/types/workTypes";

interface Call {
  name: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

type Answer = (args: Record<string, unknown>) => unknown;

/**
 * Commands named in `answers` are answered at once (a thrown error becomes the rejection); every other call
 * waits in `pending` until the test answers it.
 */
function bridge(answers: Record<string, Answer>) {
  const pending: Call[] = [];
  const sent: Array<{ name: string; args: Record<string, unknown> }> = [];
  window.__QUILLMARK_IPC__ = {
    invoke: (name, args) =>
      new Promise((resolve, reject) => {
        sent.push({ name, args });
        const answer = answers[name];
        if (!answer) return void pending.push({ name, args, resolve, reject });
        try {
          resolve(JSON.parse(JSON.stringify(answer(args) ?? null)));
        } catch (failure) {
          reject(failure instanceof Error ? failure.message : failure);
        }
      }),
  };
  const take = (name: string, match: (args: Record<string, unknown>) => boolean = () => true) => {
    const index = pending.findIndex((call) => call.name === name && match(call.args));
    if (index < 0) throw new Error(`no pending ${name}; pending: ${pending.map((call) => call.name).join(", ")}`);
    return pending.splice(index, 1)[0];
  };
  const waitForCall = (name: string, match?: (args: Record<string, unknown>) => boolean) =>
    waitFor(() => take(name, match));
  return { pending, sent, take, waitForCall };
}

const manualProject: Project = { id: 1, name: "Garden", description: null, created_at: "2026-01-01T00:00:00Z", origin: "manual", message_count: 3 };
const importedProject: Project = { ...manualProject, id: 5, name: "ChatGPT import", origin: "chatgpt" };

function thread(id: number, title: string, origin = "manual"): Thread {
  return { id, title, created_at: "2026-01-01T00:00:00Z", origin, message_count: 1 };
}

function message(id: number, role: string, content: string): Message {
  return { id, role, content, created_at: "2026-01-02T10:00:00Z" };
}

const overview = {
  thread_count: 2, copied_thread_count: 0, message_count: 2, project_note_count: 0, thread_note_count: 0,
  active_memory_count: 0, pending_memory_proposal_count: 0,
};

function renderAt(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/library/:projectId?/:threadId?" element={<Library />} />
        <Route path="/projects/:projectId?/:threadId?" element={<Projects />} />
      </Routes>
    </MemoryRouter>,
  );
}

const threadView = () => screen.getByRole("region", { name: "Thread view" });

beforeEach(() => {
  // The page brings a highlighted message into view; the test document has no layout to scroll.
  Element.prototype.scrollIntoView = () => undefined;
  localStorage.clear();
  resetWorkState();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__QUILLMARK_IPC__;
});

describe("before a list answers", () => {
  it("shows loading, not the empty states, until the projects, threads and messages have answered", async () => {
    const ipc = bridge({ get_project_workspace_overview: () => overview, get_thread_source_info: () => null });
    renderAt("/library");

    (await ipc.waitForCall("list_projects")).resolve([importedProject]);
    const threadsPanel = await screen.findByRole("complementary", { name: "Threads" });
    await ipc.waitForCall("list_threads");
    // The thread list of a project is still out: neither the sidebar nor the thread view may say "none".
    expect(within(threadsPanel).queryByText("No threads")).toBeNull();
    expect(within(threadsPanel).getByText("Loading threads...")).toBeTruthy();
    expect(within(threadView()).queryByText("No Thread Selected")).toBeNull();
    expect(within(threadView()).getByText("Loading...")).toBeTruthy();
  });

  it("says a project has no threads only once its list answered empty", async () => {
    const ipc = bridge({ list_projects: () => [importedProject] });
    renderAt("/library/5");
    const threadsPanel = await screen.findByRole("complementary", { name: "Threads" });
    const call = await ipc.waitForCall("list_threads");
    expect(within(threadsPanel).queryByText("No threads")).toBeNull();
    await act(async () => call.resolve([]));
    expect(await within(threadsPanel).findByText("No threads")).toBeTruthy();
  });

  it("opens a search hit on a loading state, then its messages, never 'No Messages' in between", async () => {
    const ipc = bridge({ list_projects: () => [importedProject], list_threads: () => [thread(10, "Roses", "import")] });
    renderAt("/library/5/10?msg=100");
    const messages = await ipc.waitForCall("get_thread_messages");
    await screen.findByRole("button", { name: "Roses" });
    expect(within(threadView()).queryByText("No Messages")).toBeNull();
    expect(within(threadView()).getByText("Loading...")).toBeTruthy();
    // The thread list's arrival asks nothing again: the read sent with the address is the one shown.
    await act(async () => messages.resolve([message(100, "user", "How deep do roses root?")]));
    expect(await within(threadView()).findByText("How deep do roses root?")).toBeTruthy();
    expect(ipc.sent.filter((call) => call.name === "get_thread_messages")).toHaveLength(1);
  });

  it("shows the media grid's empty text only after the listing answered", async () => {
    const ipc = bridge({ list_projects: () => [] });
    renderAt("/library");
    fireEvent.click(await screen.findByRole("tab", { name: "Media" }));
    const call = await ipc.waitForCall("list_source_assets");
    const emptyText = /No media assets indexed yet/;
    expect(screen.queryByText(emptyText)).toBeNull();
    expect(screen.getByText("Loading media...")).toBeTruthy();
    await act(async () => call.resolve([]));
    expect(await screen.findByText(emptyText)).toBeTruthy();
  });

  it("shows the project list's empty state only after it answered", async () => {
    const ipc = bridge({});
    renderAt("/library");
    const call = await ipc.waitForCall("list_projects");
    const sources = screen.getByRole("complementary", { name: "Library" });
    expect(within(sources).queryByText("No imported projects")).toBeNull();
    await act(async () => call.resolve([]));
    expect(await within(sources).findByText("No imported projects")).toBeTruthy();
  });
});

describe("a failed message edit or delete", () => {
  function startPage() {
    const ipc = bridge({
      list_projects: () => [manualProject],
      list_threads: () => [thread(10, "Roses")],
      get_thread_messages: () => [message(100, "user", "Roses need sun.")],
      get_project_workspace_overview: () => overview,
      get_thread_source_info: () => null,
    });
    renderAt("/projects/1/10");
    return ipc;
  }

  it.each([
    ["edit", "update_message_content", "Edit", "Save Changes", "Could not save the message edit. Please try again."],
    ["delete", "delete_message", "Delete", "Delete", "Could not delete the message. Please try again."],
  ] as const)("keeps the %s dialog, what was typed and the failure", async (_kind, command, entry, confirm, failureText) => {
    const ipc = startPage();
    fireEvent.click(await screen.findByLabelText("More options for message 100"));
    fireEvent.click(screen.getByRole("menuitem", { name: entry }));
    const dialog = screen.getByRole("dialog");
    if (command === "update_message_content") {
      fireEvent.change(within(dialog).getByLabelText("Message content"), { target: { value: "Roses need six hours of sun." } });
    }
    fireEvent.click(within(dialog).getByRole("button", { name: confirm }));
    // While the command runs the dialog cannot be dismissed.
    const call = await ipc.waitForCall(command);
    expect(dialog.getAttribute("aria-busy")).toBe("true");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBe(dialog);

    await act(async () => call.reject("database is locked"));
    expect(await within(dialog).findByText(failureText)).toBeTruthy();
    expect(screen.getByRole("dialog")).toBe(dialog);
    if (command === "update_message_content") {
      expect((within(dialog).getByLabelText("Message content") as HTMLTextAreaElement).value).toBe("Roses need six hours of sun.");
    }
    expect(dialog.getAttribute("aria-busy")).toBeNull();
  });
});

describe("Ask AI", () => {
  const threads = [thread(10, "Roses"), thread(11, "Tulips")];
  const messagesOf: Record<number, Message[]> = {
    10: [message(100, "user", "Roses need sun.")],
    11: [message(110, "user", "Tulips want cold winters.")],
  };

  function startAskAi(extra: Record<string, Answer> = {}) {
    const ipc = bridge({
      list_projects: () => [manualProject],
      list_threads: () => threads,
      get_thread_messages: (args) => messagesOf[args.threadId as number],
      get_project_workspace_overview: () => overview,
      get_thread_source_info: () => null,
      ...extra,
    });
    renderAt("/projects/1/10");
    return ipc;
  }

  async function openAskAi() {
    fireEvent.click(await screen.findByRole("tab", { name: "Ask AI" }));
    return screen.getByLabelText("Ask AI prompt") as HTMLTextAreaElement;
  }

  function openThread(title: string) {
    const list = screen.getByRole("complementary", { name: "Threads" });
    fireEvent.click(within(list).getByRole("button", { name: title }));
  }

  it("writes a late answer into its own thread and leaves the thread now shown as it is", async () => {
    let answerModel: (text: string) => void = () => undefined;
    vi.stubGlobal(
      "fetch",
      vi.fn(
        () =>
          new Promise((resolve) => {
            answerModel = (text) => resolve(new Response(JSON.stringify({ message: { content: text } }), { status: 200 }));
          }),
      ),
    );
    const appended: Array<[number, string]> = [];
    let sentAtAnswer = Infinity;
    const ipc = startAskAi({
      append_message_to_thread: (args) => {
        appended.push([args.threadId as number, args.role as string]);
        if (args.role === "assistant") sentAtAnswer = ipc.sent.length;
        messagesOf[args.threadId as number] = [...messagesOf[args.threadId as number], message(200 + appended.length, args.role as string, args.content as string)];
        return messagesOf[args.threadId as number].at(-1);
      },
    });
    fireEvent.change(await openAskAi(), { target: { value: "How much sun?" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(fetch).toHaveBeenCalled());

    openThread("Tulips");
    expect(await within(threadView()).findByText("Tulips want cold winters.")).toBeTruthy();
    // The composer of the new thread starts clean.
    expect((screen.getByLabelText("Ask AI prompt") as HTMLTextAreaElement).value).toBe("");

    await act(async () => answerModel("Six hours."));
    await waitFor(() => expect(appended).toEqual([[10, "user"], [10, "assistant"]]));
    // The reload of the old thread after its answer has gone out and come back.
    await waitFor(() =>
      expect(ipc.sent.slice(sentAtAnswer).some((call) => call.name === "get_thread_messages" && call.args.threadId === 10)).toBe(true),
    );
    await act(async () => undefined);
    expect(within(threadView()).getByText("Tulips want cold winters.")).toBeTruthy();
    expect(within(threadView()).queryByText("No Messages")).toBeNull();
    expect(within(threadView()).queryByText("Six hours.")).toBeNull();
  });

  it("drops a context preview built on another thread", async () => {
    const ipc = startAskAi();
    fireEvent.change(await openAskAi(), { target: { value: "Compare" } });
    fireEvent.click(screen.getByRole("button", { name: "Context options" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Thread" }));
    fireEvent.click(screen.getByRole("button", { name: "Preview" }));
    expect(await screen.findByText("Context preview")).toBeTruthy();
    expect(ipc.pending).toEqual([]);

    openThread("Tulips");
    await within(threadView()).findByText("Tulips want cold winters.");
    expect(screen.queryByText("Context preview")).toBeNull();
    expect((screen.getByLabelText("Ask AI prompt") as HTMLTextAreaElement).value).toBe("");
  });

  it("with every provider disabled offers none and writes nothing on Send", async () => {
    saveProviders(loadProviders().map((provider) => ({ ...provider, enabled: false })));
    vi.stubGlobal("fetch", vi.fn());
    const ipc = startAskAi({ append_message_to_thread: () => message(300, "user", "x") });
    fireEvent.change(await openAskAi(), { target: { value: "How much sun?" } });
    expect(screen.getByRole("option", { name: "No enabled providers" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(await screen.findByText("Choose an enabled model provider in Settings first.")).toBeTruthy();
    expect(ipc.sent.some((call) => call.name === "append_message_to_thread")).toBe(false);
    expect(fetch).not.toHaveBeenCalled();
  });
});
