// The conversation library's commands, one function each. Each sends exactly the command's arguments and
// resolves with its answer or rejects with the backend's error text. A write that has answered successfully
// raises "quillnote:work-changed"; a failed one raises nothing and passes its rejection on.
import { invokeCommand } from "../lib/invokeCommand";
import { afterWrite, WORK_CHANGED_EVENT } from "../lib/windowEvents";
import { workStore } from "./workStore";
import type {
  Message,
  Project,
  ProjectWorkspaceOverview,
  Session,
  Thread,
  ThreadReviewResult,
  ThreadSourceInfo,
} from "../types/workTypes";

function written<T>(write: Promise<T>): Promise<T> {
  return afterWrite(WORK_CHANGED_EVENT, write);
}

export function listProjects(): Promise<Project[]> {
  return invokeCommand<Project[]>("list_projects");
}

export function createProject(name: string): Promise<Project> {
  return written(invokeCommand<Project>("create_project", { name }));
}

export function deleteProject(projectId: number): Promise<void> {
  return written(invokeCommand<void>("delete_project", { projectId }));
}

export function renameProject(projectId: number, newName: string): Promise<void> {
  return written(invokeCommand<void>("rename_project", { projectId, newName }));
}

export function listThreads(projectId: number): Promise<Thread[]> {
  return invokeCommand<Thread[]>("list_threads", { projectId });
}

export function createThread(projectId: number, title: string): Promise<Thread> {
  return written(invokeCommand<Thread>("create_manual_thread", { projectId, title }));
}

export function deleteThread(threadId: number): Promise<void> {
  return written(invokeCommand<void>("delete_thread", { threadId }));
}

export function renameThread(threadId: number, newTitle: string): Promise<void> {
  return written(invokeCommand<void>("rename_thread", { threadId, newTitle }));
}

export function getThreadMessages(threadId: number): Promise<Message[]> {
  return invokeCommand<Message[]>("get_thread_messages", { threadId });
}

export function appendThreadMessage(threadId: number, role: string, content: string): Promise<Message> {
  return written(invokeCommand<Message>("append_message_to_thread", { threadId, role, content }));
}

export function updateMessage(messageId: number, newContent: string): Promise<void> {
  return written(invokeCommand<void>("update_message_content", { messageId, newContent }));
}

export function deleteMessage(messageId: number): Promise<void> {
  return written(invokeCommand<void>("delete_message", { messageId }));
}

export function getMessageThreadId(messageId: number): Promise<number> {
  return invokeCommand<number>("get_message_thread_id", { messageId });
}

export function listSessions(threadId: number): Promise<Session[]> {
  return invokeCommand<Session[]>("list_sessions_for_thread", { threadId });
}

export function listSessionMessages(sessionId: number): Promise<Message[]> {
  return invokeCommand<Message[]>("list_messages_for_session", { sessionId });
}

export function appendSessionMessage(sessionId: number, role: string, content: string): Promise<Message> {
  return written(invokeCommand<Message>("append_message_to_session", { sessionId, role, content }));
}

export function getWorkspaceOverview(projectId: number): Promise<ProjectWorkspaceOverview> {
  return invokeCommand<ProjectWorkspaceOverview>("get_project_workspace_overview", { projectId });
}

export function getThreadSource(threadId: number): Promise<ThreadSourceInfo | null> {
  return invokeCommand<ThreadSourceInfo | null>("get_thread_source_info", { threadId });
}

/** A missing title is sent as null; the backend then names the copy after its source. */
export function copyLibraryThread(sourceThreadId: number, targetProjectId: number, title?: string | null): Promise<Thread> {
  return written(
    invokeCommand<Thread>("copy_library_thread_to_project", { sourceThreadId, targetProjectId, title: title ?? null }),
  );
}

export function reviewThreadMemory(threadId: number): Promise<ThreadReviewResult> {
  return invokeCommand<ThreadReviewResult>("review_thread_for_memory", { threadId });
}

/** Reloads the project list into the work store and answers it. */
export async function refreshProjectList(): Promise<Project[]> {
  const projects = await listProjects();
  workStore.setProjects(projects);
  return projects;
}
