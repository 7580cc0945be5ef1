// The Library: imported sources, read-only. Projects of an import on the left, their threads in the middle,
// the selected thread on the right; a second tab shows the imported media.
import { memo, useMemo, useState } from "react";
import FormDialogFooter from "../components/FormDialogFooter";
import Modal from "../components/Modal";
import SharedSidebar from "../components/CollectionSidebar";
import { useStableCallback } from "../hooks/useStableCallback";
import MediaAssetsPanel from "./MediaAssetsPanel";
import ThreadWorkspace from "./ThreadWorkspace";
import { useWorkPage } from "./useWorkPage";
import { NoticeToast, useWorkDialogs, WorkPanels } from "./WorkPageParts";
import * as work from "./workCommands";
import type { ImportRequest } from "./workActions";
import type { Project, Thread } from "../types/workTypes";
import { isUntitled, untitledThreadLabel } from "./threadTitle";

interface CopyDialog {
  sourceThreadId: number;
  sourceTitle: string;
  targetProjectId: number | null;
  title: string;
}

// Re-rendered only when its own inputs change: a source may hold thousands of threads.
const CollectionSidebar = memo(SharedSidebar) as typeof SharedSidebar;

export default function Library() {
  const page = useWorkPage("library");
  const dialogs = useWorkDialogs(page);
  const [tab, setTab] = useState<"conversations" | "media">("conversations");
  const [copy, setCopy] = useState<CopyDialog | null>(null);
  // A placeholder only for the untitled: a local date for each of thousands of threads delays the list's first draw.
  const threadItems = useMemo(
    () => page.threads.map((thread) => ({ ...thread, name: thread.title, placeholderName: isUntitled(thread) ? untitledThreadLabel(thread) : undefined })),
    [page.threads],
  );
  const [copyError, setCopyError] = useState<string | null>(null);

  function openCopy(thread: Thread) {
    if (page.editableProjects.length === 0) {
      page.setError("Create an editable project first, then copy Library threads into it.");
      return;
    }
    setCopyError(null);
    setCopy({
      sourceThreadId: thread.id,
      sourceTitle: thread.title,
      targetProjectId: page.editableProjects[0].id,
      title: `Copy of ${thread.title}`,
    });
  }

  async function confirmCopy() {
    if (!copy || copy.targetProjectId == null || !copy.title.trim()) return;
    page.setBusy(true);
    try {
      const thread = await work.copyLibraryThread(copy.sourceThreadId, copy.targetProjectId, copy.title.trim());
      page.setError(null);
      setCopy(null);
      page.navigate(`/projects/${copy.targetProjectId}/${thread.id}`);
    } catch (failure) {
      console.error("Failed to copy Library thread into Project.", failure);
      page.setError("Failed to copy Library thread into Project.");
      setCopyError("Failed to copy Library thread into Project.");
    } finally {
      page.setBusy(false);
    }
  }

  const threadActions = (thread: Thread) => [
    dialogs.threadAnnotationAction(thread),
    dialogs.separator(),
    { label: "Copy to Project", onClick: () => openCopy(thread) },
    dialogs.separator(),
    { label: "Review for Memory", onClick: () => void page.reviewForMemory(thread) },
    dialogs.separator(),
    dialogs.threadProposalAction(thread),
  ];
  const selectProject = useStableCallback((id: number) => page.selectProject(id));
  const renameProject = useStableCallback((id: number, name: string) => page.actions.handleRenameProject(id, name));
  const deleteProject = useStableCallback((id: number) => page.actions.handleDeleteProject(id));
  const projectActionsFor = useStableCallback((project: Project) => dialogs.projectRowActions(project));
  const selectThread = useStableCallback((id: number) => page.selectThread(id));
  const renameThread = useStableCallback((id: number, title: string) => page.actions.handleRenameThread(id, title));
  const deleteThread = useStableCallback((id: number) => page.actions.handleDeleteThread(id));
  const threadActionsFor = useStableCallback((thread: Thread) => threadActions(thread));
  const importExport = useStableCallback((request: ImportRequest) => page.actions.handleImport(request));

  const copyBlocked = page.isBusy || copy?.targetProjectId == null || !copy?.title.trim();

  return (
    <div className="flex h-full min-h-0 flex-col gap-3 p-4">
      <header className="flex flex-wrap items-end gap-3">
        <div>
          <h1 className="text-xl font-semibold text-slate-900 dark:text-slate-100">Library Sources</h1>
          <p className="text-sm text-slate-500 dark:text-slate-400">Immutable imported conversations, books, documents, and media.</p>
        </div>
        <div role="tablist" aria-label="Library view" className="ml-auto flex gap-1 rounded-lg border border-slate-200 p-0.5 dark:border-slate-700">
          {(["conversations", "media"] as const).map((value) => (
            <button
              key={value}
              type="button"
              role="tab"
              aria-selected={tab === value}
              onClick={() => setTab(value)}
              className={`rounded-md px-3 py-1 text-sm ${tab === value ? "bg-blue-600 text-white" : "text-slate-700 dark:text-slate-200"}`}
            >
              {value === "conversations" ? "Conversations" : "Media"}
            </button>
          ))}
        </div>
      </header>

      {tab === "media" ? (
        <MediaAssetsPanel />
      ) : (
        <WorkPanels
          page={page}
          tabsLabel="Library panels"
          tabs={[
            { id: "list", label: "Sources", value: "sources" },
            { id: "threads", label: "Threads", value: "threads" },
            { id: "content", label: "Content", value: "content" },
          ]}
          list={
            <CollectionSidebar
              title="Library"
              items={page.projects}
            loading={page.projectsLoading}
              selectedId={page.selectedProjectId}
              onSelect={selectProject}
              onRename={renameProject}
              onDelete={deleteProject}
              onImport={importExport}
              extraActionsFor={projectActionsFor}
              emptyIcon="📚"
              emptyTitle="No imported projects"
              emptyDescription="Import a ChatGPT JSON export to get started"
              searchable
            />
          }
          threads={
            <CollectionSidebar
              title="Threads"
              items={threadItems}
            loading={page.threadsLoading}
              selectedId={page.selectedThreadId}
              onSelect={selectThread}
              onRename={renameThread}
              onDelete={deleteThread}
              extraActionsFor={threadActionsFor}
              emptyIcon={page.selectedProjectId != null ? "💬" : "👈"}
              emptyTitle={page.selectedProjectId != null ? "No threads" : "Select a project"}
              emptyDescription={
                page.selectedProjectId != null ? "This project doesn't have any threads yet" : "Choose a project to view its threads"
              }
              searchable
            />
          }
          content={
            <ThreadWorkspace
              selectedProject={page.selectedProject}
              selectedThreadId={page.selectedThreadId}
              threads={page.threads}
              messages={page.messages}
              isBusy={page.isBusy}
              isLoading={page.contentLoading}
              error={page.error}
              highlightMessageId={page.highlightMessageId}
              isCurrentThreadManual={page.isEditable}
              annotationsRefreshKey={page.annotationsRefreshKey}
              onBookmarkClick={dialogs.openBookmark}
              onAddToCurationClick={dialogs.openCuration}
              onEditMessage={page.actions.handleEditMessage}
              onDeleteMessage={page.actions.handleDeleteMessage}
              onAppendMessage={(content) => page.actions.handleAppendMessage(content)}
              onAddAnnotation={dialogs.openAnnotation}
              isLibrary
            />
          }
        />
      )}

      {dialogs.dialogs}

      <Modal
        isOpen={copy != null}
        onClose={() => setCopy(null)}
        busy={page.isBusy}
        title="Copy Thread to Project"
        footer={
          <FormDialogFooter
            confirmLabel="Copy Thread"
            busyLabel="Copying..."
            busy={page.isBusy}
            blank={copyBlocked}
            onCancel={() => setCopy(null)}
            onConfirm={() => void confirmCopy()}
          />
        }
      >
        {copy ? (
          <div className="flex flex-col gap-3 text-sm text-slate-700 dark:text-slate-200">
            <p>
              Create an editable copy of <strong>{copy.sourceTitle}</strong> while preserving its Library source link.
            </p>
            <label className="flex flex-col gap-1 font-medium">
              Destination project
              <select
                value={copy.targetProjectId ?? ""}
                onChange={(event) => setCopy({ ...copy, targetProjectId: Number(event.target.value) })}
                className="rounded-lg border border-slate-300 bg-white px-2 py-1.5 font-normal text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100"
              >
                {page.editableProjects.map((project) => (
                  <option key={project.id} value={project.id}>
                    {project.name}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1 font-medium">
              Copy title
              <input
                data-autofocus="true"
                value={copy.title}
                onChange={(event) => setCopy({ ...copy, title: event.target.value })}
                className="rounded-lg border border-slate-300 bg-white px-3 py-1.5 font-normal text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100"
              />
            </label>
            {copyError ? (
              <p role="alert" className="text-red-600 dark:text-red-400">
                {copyError}
              </p>
            ) : null}
          </div>
        ) : null}
      </Modal>

      <NoticeToast notice={page.notice} onClose={page.closeNotice} />
    </div>
  );
}
