// The action handlers the Library and Projects pages share. Each but the import marks the page busy while it
// runs and, on failure, shows the page's text, logs the failure and throws it on to its caller; the import
// logs its failure and throws it on to the import dialog, which shows the backend's reason.
import { IMPORT_CANCELLED } from "../lib/longWork";
import { detectExportProvider, IMPORT_DIALOG_OPTIONS, openNativeFileDialog } from "../lib/importExport";
import { importAiExport } from "../lib/knowledgeCommands";
import * as work from "./workCommands";
import type { Message, Project, Thread } from "../types/workTypes";
import { failureText } from "../lib/failureText";

export interface WorkActionContext {
  selectedProjectId: number | null;
  selectedThreadId: number | null;
  setBusy(busy: boolean): void;
  setError(error: string | null): void;
  refreshProjects(): Promise<unknown>;
  selectProject(id: number | null): void;
  selectThread(id: number | null): void;
  setThreads(threads: Thread[]): void;
  setMessages(messages: Message[]): void;
}

export interface ImportRequest {
  provider?: string | null;
  path?: string | null;
}

/** The project list refresh of both pages: a failure is only logged. */
export async function refreshProjectsQuietly(): Promise<Project[] | null> {
  try {
    return await work.refreshProjectList();
  } catch (failure) {
    console.error("Failed to refresh projects:", failure);
    return null;
  }
}

export function createWorkActions(context: WorkActionContext) {
  async function guarded<T>(errorText: string, run: () => Promise<T>): Promise<T> {
    context.setBusy(true);
    try {
      return await run();
    } catch (failure) {
      context.setError(errorText);
      console.error(errorText, failure);
      throw failure;
    } finally {
      context.setBusy(false);
    }
  }

  async function reloadThreads(): Promise<void> {
    if (context.selectedProjectId == null) return;
    context.setThreads(await work.listThreads(context.selectedProjectId));
  }

  async function reloadMessages(): Promise<void> {
    if (context.selectedThreadId == null) return;
    context.setMessages(await work.getThreadMessages(context.selectedThreadId));
  }

  return {
    /**
     * Imports an export and answers the backend's result text, or null when nothing was started. A failure
     * (a cancellation too) is logged and passed on: the import dialog shows it where the user is.
     */
    async handleImport(request: ImportRequest = {}): Promise<string | null> {
      let path = request.path ?? null;
      if (!path) {
        const chosen = await openNativeFileDialog(IMPORT_DIALOG_OPTIONS).catch((failure) => {
          console.error("Import error:", failure);
          return null;
        });
        if (!chosen || Array.isArray(chosen)) return null;
        path = chosen;
      }
      const provider = request.provider ?? detectExportProvider(path);
      if (!provider) {
        context.setError("Could not determine export provider.");
        return null;
      }
      context.setBusy(true);
      try {
        const result = await importAiExport(provider, path);
        console.log(result);
        context.setError(null);
        void context.refreshProjects();
        return result;
      } catch (failure) {
        if (failureText(failure, { messageOnly: true }) === IMPORT_CANCELLED) console.log(IMPORT_CANCELLED);
        else console.error("Import error:", failure);
        throw failure;
      } finally {
        context.setBusy(false);
      }
    },

    async handleCreateProject(name: string): Promise<void> {
      if (!name.trim()) return;
      await guarded("Failed to create project.", async () => {
        const project = await work.createProject(name.trim());
        context.setError(null);
        await context.refreshProjects();
        context.selectProject(project.id);
        context.selectThread(null);
        context.setMessages([]);
      });
    },

    async handleCreateThread(title: string): Promise<void> {
      if (context.selectedProjectId == null || !title.trim()) return;
      const projectId = context.selectedProjectId;
      await guarded("Failed to create thread.", async () => {
        const thread = await work.createThread(projectId, title.trim());
        context.setError(null);
        context.setThreads(await work.listThreads(projectId));
        context.selectThread(thread.id);
        context.setMessages([]);
      });
    },

    async handleDeleteProject(id: number): Promise<void> {
      await guarded("Failed to delete project.", async () => {
        await work.deleteProject(id);
        await context.refreshProjects();
        if (id === context.selectedProjectId) {
          context.selectProject(null);
          context.selectThread(null);
          context.setThreads([]);
          context.setMessages([]);
        }
        context.setError(null);
      });
    },

    async handleRenameProject(id: number, name: string): Promise<void> {
      if (!name.trim()) throw new Error("Project name cannot be empty");
      await guarded("Failed to rename project.", async () => {
        await work.renameProject(id, name.trim());
        await context.refreshProjects();
        context.setError(null);
      });
    },

    async handleDeleteThread(id: number): Promise<void> {
      if (context.selectedProjectId == null) return;
      await guarded("Failed to delete thread.", async () => {
        await work.deleteThread(id);
        await reloadThreads();
        if (id === context.selectedThreadId) {
          context.selectThread(null);
          context.setMessages([]);
        }
        context.setError(null);
      });
    },

    async handleRenameThread(id: number, title: string): Promise<void> {
      if (context.selectedProjectId == null) return;
      await guarded("Failed to rename thread.", async () => {
        await work.renameThread(id, title);
        await reloadThreads();
        context.setError(null);
      });
    },

    async handleEditMessage(id: number, content: string): Promise<void> {
      await guarded("Failed to update message.", async () => {
        await work.updateMessage(id, content);
        await reloadMessages();
        context.setError(null);
      });
    },

    async handleDeleteMessage(id: number): Promise<void> {
      await guarded("Failed to delete message.", async () => {
        await work.deleteMessage(id);
        await reloadMessages();
        context.setError(null);
      });
    },

    async handleAppendMessage(content: string): Promise<void> {
      if (context.selectedThreadId == null) return;
      const threadId = context.selectedThreadId;
      await guarded("Failed to send message.", async () => {
        await work.appendThreadMessage(threadId, "user", content);
        await reloadMessages();
        context.setError(null);
      });
    },
  };
}

export type WorkActions = ReturnType<typeof createWorkActions>;
