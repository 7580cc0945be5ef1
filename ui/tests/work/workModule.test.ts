import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as work from "../../src/work/workCommands";
import { resetWorkState, workStore } from "../../src/work/workStore";
import type { Project } from "../../src/types/workTypes";

interface Call {
  name: string;
  args: Record<string, unknown>;
}

let calls: Call[];
let answers: Record<string, () => unknown>;
let events: number;
const countEvent = () => {
  events += 1;
};

function project(id: number, origin = "manual"): Project {
  return { id, name: `P${id}`, description: null, created_at: "2026-01-01T00:00:00Z", origin, message_count: 0 };
}

beforeEach(() => {
  calls = [];
  answers = {};
  events = 0;
  window.__QUILLMARK_IPC__ = {
    async invoke(name, args) {
      calls.push({ name, args });
      const answer = answers[name];
      if (!answer) return null;
      return JSON.parse(JSON.stringify(answer() ?? null));
    },
  };
  window.addEventListener("quillnote:work-changed", countEvent);
  resetWorkState();
});

afterEach(() => {
  window.removeEventListener("quillnote:work-changed", countEvent);
  delete window.__QUILLMARK_IPC__;
});

describe("work command module", () => {
  // Each function, the command it sends, the arguments, and whether a success raises the event.
  const table: Array<[string, () => Promise<unknown>, string, Record<string, unknown>, boolean]> = [
    ["listProjects", () => work.listProjects(), "list_projects", {}, false],
    ["createProject", () => work.createProject("A"), "create_project", { name: "A" }, true],
    ["deleteProject", () => work.deleteProject(3), "delete_project", { projectId: 3 }, true],
    ["renameProject", () => work.renameProject(3, "B"), "rename_project", { projectId: 3, newName: "B" }, true],
    ["listThreads", () => work.listThreads(3), "list_threads", { projectId: 3 }, false],
    ["createThread", () => work.createThread(3, "T"), "create_manual_thread", { projectId: 3, title: "T" }, true],
    ["deleteThread", () => work.deleteThread(4), "delete_thread", { threadId: 4 }, true],
    ["renameThread", () => work.renameThread(4, "U"), "rename_thread", { threadId: 4, newTitle: "U" }, true],
    ["getThreadMessages", () => work.getThreadMessages(4), "get_thread_messages", { threadId: 4 }, false],
    [
      "appendThreadMessage",
      () => work.appendThreadMessage(4, "user", "hi"),
      "append_message_to_thread",
      { threadId: 4, role: "user", content: "hi" },
      true,
    ],
    ["updateMessage", () => work.updateMessage(9, "x"), "update_message_content", { messageId: 9, newContent: "x" }, true],
    ["deleteMessage", () => work.deleteMessage(9), "delete_message", { messageId: 9 }, true],
    ["getMessageThreadId", () => work.getMessageThreadId(9), "get_message_thread_id", { messageId: 9 }, false],
    ["listSessions", () => work.listSessions(4), "list_sessions_for_thread", { threadId: 4 }, false],
    ["listSessionMessages", () => work.listSessionMessages(5), "list_messages_for_session", { sessionId: 5 }, false],
    [
      "appendSessionMessage",
      () => work.appendSessionMessage(5, "assistant", "ok"),
      "append_message_to_session",
      { sessionId: 5, role: "assistant", content: "ok" },
      true,
    ],
    [
      "getWorkspaceOverview",
      () => work.getWorkspaceOverview(3),
      "get_project_workspace_overview",
      { projectId: 3 },
      false,
    ],
    ["getThreadSource", () => work.getThreadSource(4), "get_thread_source_info", { threadId: 4 }, false],
    [
      "copyLibraryThread without a title",
      () => work.copyLibraryThread(4, 3),
      "copy_library_thread_to_project",
      { sourceThreadId: 4, targetProjectId: 3, title: null },
      true,
    ],
    [
      "copyLibraryThread with a title",
      () => work.copyLibraryThread(4, 3, "Copy"),
      "copy_library_thread_to_project",
      { sourceThreadId: 4, targetProjectId: 3, title: "Copy" },
      true,
    ],
    ["reviewThreadMemory", () => work.reviewThreadMemory(4), "review_thread_for_memory", { threadId: 4 }, false],
  ];

  it.each(table)("%s sends its command and raises the event only for writes", async (_label, call, name, args, raises) => {
    await call();
    expect(calls).toEqual([{ name, args }]);
    expect(events).toBe(raises ? 1 : 0);
  });

  it("a failed write passes the backend's text on and raises nothing", async () => {
    answers.delete_project = () => {
      throw "Query returned no rows";
    };
    await expect(work.deleteProject(1)).rejects.toBe("Query returned no rows");
    expect(events).toBe(0);
  });
});

describe("work store", () => {
  it("refreshing stores the answered list, and a capsule change empties it", async () => {
    const seen: number[] = [];
    const unsubscribe = workStore.subscribe(() => seen.push(workStore.getState().projects.length));
    answers.list_projects = () => [project(2, "chatgpt"), project(1)];

    const answered = await work.refreshProjectList();
    expect(answered.map((p) => p.id)).toEqual([2, 1]);
    expect(workStore.getState().projects).toEqual([project(2, "chatgpt"), project(1)]);

    resetWorkState();
    unsubscribe();
    expect(workStore.getState().projects).toEqual([]);
    expect(seen).toEqual([2, 0]);
  });

  it("a failed refresh leaves the stored list as it was", async () => {
    workStore.setProjects([project(1)]);
    answers.list_projects = () => {
      throw "Capsule is locked";
    };
    await expect(work.refreshProjectList()).rejects.toBe("Capsule is locked");
    expect(workStore.getState().projects).toEqual([project(1)]);
  });
});
