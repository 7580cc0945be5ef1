// Projects: the editable work areas. Threads can be written to, copied Library threads keep their source
// link, and the thread view offers Ask AI, notes and the project's overview.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import SharedSidebar from "../components/CollectionSidebar";
import { useStableCallback } from "../hooks/useStableCallback";
import CreateMemoryProposalFromMessageModal, { SaveResponseAsMemoryModal } from "../memory/CreateMemoryProposalFromMessageModal";
import { createItem, createProposal } from "../lib/memoryCommands";
import ThreadWorkspace from "./ThreadWorkspace";
import { useWorkPage } from "./useWorkPage";
import { NoticeToast, useWorkDialogs, WorkPanels } from "./WorkPageParts";
import * as work from "./workCommands";
import type { Message, Project, ProjectWorkspaceOverview, Thread, ThreadSourceInfo } from "../types/workTypes";
import { isUntitled, untitledThreadLabel } from "./threadTitle";

const PROJECT_PROMPT = {
  label: "Project name",
  initialValue: "New Project",
  description: "Create an editable workspace for threads, notes, and AI-assisted work.",
};
const THREAD_PROMPT = {
  label: "Thread title",
  initialValue: "New Thread",
  description: "Start a thread for source material or direct AI conversation.",
};

type MessageDialog = { kind: "proposal" | "memory"; message: Message };

// Re-rendered only when its own inputs change: a source may hold thousands of threads.
const CollectionSidebar = memo(SharedSidebar) as typeof SharedSidebar;

export default function Projects() {
  const page = useWorkPage("projects");
  const dialogs = useWorkDialogs(page);
  const [loadedOverview, setLoadedOverview] = useState<{ projectId: number; value: ProjectWorkspaceOverview | null } | null>(null);
  const [loadedSource, setLoadedSource] = useState<{ threadId: number; value: ThreadSourceInfo | null } | null>(null);
  const [messageDialog, setMessageDialog] = useState<MessageDialog | null>(null);
  const [memoryNotice, setMemoryNotice] = useState<{ id: number; text: string } | null>(null);
  const overviewRequest = useRef(0);
  // A placeholder only for the untitled: a local date for each of thousands of threads delays the list's first draw.
  const threadItems = useMemo(
    () => page.threads.map((thread) => ({ ...thread, name: thread.title, placeholderName: isUntitled(thread) ? untitledThreadLabel(thread) : undefined })),
    [page.threads],
  );
  const sourceRequest = useRef(0);

  const { selectedProjectId, selectedThreadId } = page;
  const overview = loadedOverview && loadedOverview.projectId === selectedProjectId ? loadedOverview.value : null;
  const sourceInfo = loadedSource && loadedSource.threadId === selectedThreadId ? loadedSource.value : null;
  const noticeId = page.notice?.id ?? null;

  // The overview follows the project and every change that can move its counts; late answers are dropped.
  useEffect(() => {
    const request = ++overviewRequest.current;
    if (selectedProjectId == null) return;
    work.getWorkspaceOverview(selectedProjectId).then(
      (value) => request === overviewRequest.current && setLoadedOverview({ projectId: selectedProjectId, value }),
      (failure) => {
        if (request !== overviewRequest.current) return;
        console.error("Failed to load project workspace overview:", failure);
        setLoadedOverview({ projectId: selectedProjectId, value: null });
      },
    );
  }, [selectedProjectId, page.threads.length, page.messages.length, noticeId, page.annotationsRefreshKey]);

  useEffect(() => {
    const request = ++sourceRequest.current;
    if (selectedThreadId == null) return;
    work.getThreadSource(selectedThreadId).then(
      (value) => request === sourceRequest.current && setLoadedSource({ threadId: selectedThreadId, value }),
      (failure) => {
        if (request !== sourceRequest.current) return;
        console.error("Failed to load thread source info:", failure);
        setLoadedSource({ threadId: selectedThreadId, value: null });
      },
    );
  }, [selectedThreadId]);

  function addToOverview(key: "pending_memory_proposal_count" | "active_memory_count", count: number) {
    setLoadedOverview((current) =>
      current?.value ? { ...current, value: { ...current.value, [key]: current.value[key] + count } } : current,
    );
  }

  async function reviewForMemory(thread: Thread) {
    const created = await page.reviewForMemory(thread);
    if (created) addToOverview("pending_memory_proposal_count", created);
  }

  async function appendWithRole(content: string, role: string) {
    if (selectedThreadId == null) return;
    try {
      await work.appendThreadMessage(selectedThreadId, role, content);
      page.setMessages(await work.getThreadMessages(selectedThreadId));
      page.setError(null);
    } catch (failure) {
      console.error("Failed to append message.", failure);
      page.setError("Failed to append message.");
      throw failure;
    }
  }

  function messageById(id: number) {
    return page.messages.find((message) => message.id === id) ?? null;
  }

  const threadActions = (thread: Thread) => [
    dialogs.threadAnnotationAction(thread),
    dialogs.separator(),
    { label: "Review for Memory", onClick: () => void reviewForMemory(thread) },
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
  const createProject = useStableCallback((name: string) => page.actions.handleCreateProject(name));
  const createThread = useStableCallback((title: string) => page.actions.handleCreateThread(title));

  const selection = {
    defaultScope: selectedProjectId != null ? "project" : "global",
    selectedProjectId,
    selectedThreadId,
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-3 p-4">
      {/* The page's title for headings navigation; the sidebar's own title says it on screen. */}
      <h1 className="sr-only">Projects</h1>
      <WorkPanels
        page={page}
        tabsLabel="Project workspace panels"
        tabs={[
          { id: "list", label: "Projects", value: "projects" },
          { id: "threads", label: "Threads", value: "threads" },
          { id: "content", label: "Work", value: "work" },
        ]}
        list={
          <CollectionSidebar
            title="Projects"
            items={page.projects}
            loading={page.projectsLoading}
            selectedId={selectedProjectId}
            onSelect={selectProject}
            onCreate={createProject}
            onRename={renameProject}
            onDelete={deleteProject}
            createPrompt={PROJECT_PROMPT}
            extraActionsFor={projectActionsFor}
            emptyIcon="📁"
            emptyTitle="No projects yet"
            emptyDescription="Create a new project to get started"
            searchable
          />
        }
        threads={
          <CollectionSidebar
            title="Threads"
            items={threadItems}
            loading={page.threadsLoading}
            selectedId={selectedThreadId}
            onSelect={selectThread}
            onCreate={selectedProjectId != null ? createThread : undefined}
            onRename={renameThread}
            onDelete={deleteThread}
            createPrompt={THREAD_PROMPT}
            extraActionsFor={threadActionsFor}
            emptyIcon={selectedProjectId != null ? "💬" : "👈"}
            emptyTitle={selectedProjectId != null ? "No threads" : "Select a project"}
            emptyDescription={selectedProjectId != null ? "Create a new thread to get started" : "Choose a project to view its threads"}
            searchable
          />
        }
        content={
          <ThreadWorkspace
            selectedProject={page.selectedProject}
            selectedThreadId={selectedThreadId}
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
            onAppendMessage={appendWithRole}
            onAddAnnotation={dialogs.openAnnotation}
            onNavigateToMessage={(id) =>
              window.setTimeout(
                () => document.getElementById(`message-${id}`)?.scrollIntoView({ behavior: "smooth", block: "center" }),
                100,
              )
            }
            threadSourceInfo={sourceInfo}
            projectOverview={overview}
            onOpenSourceThread={(info) => page.navigate(`/library/${info.source_project_id}/${info.source_thread_id}`)}
            onCreateProposalFromMessage={(id) => {
              const message = messageById(id);
              if (message) setMessageDialog({ kind: "proposal", message });
            }}
            onSaveMessageAsMemory={(id) => {
              const message = messageById(id);
              if (message) setMessageDialog({ kind: "memory", message });
            }}
          />
        }
      />

      {dialogs.dialogs}

      <CreateMemoryProposalFromMessageModal
        isOpen={messageDialog?.kind === "proposal"}
        message={messageDialog?.kind === "proposal" ? messageDialog.message : null}
        {...selection}
        sourceRunId={null}
        onClose={() => setMessageDialog(null)}
        onCreate={createProposal}
        onCreated={(id) => {
          setMessageDialog(null);
          page.showNotice(`Proposal #${id} created from thread message.`);
          addToOverview("pending_memory_proposal_count", 1);
        }}
      />
      <SaveResponseAsMemoryModal
        isOpen={messageDialog?.kind === "memory"}
        message={messageDialog?.kind === "memory" ? messageDialog.message : null}
        {...selection}
        onClose={() => setMessageDialog(null)}
        onSave={createItem}
        onSaved={(id) => {
          setMessageDialog(null);
          setMemoryNotice({ id, text: `Saved memory #${id} created from thread message.` });
          addToOverview("active_memory_count", 1);
        }}
      />

      <NoticeToast notice={page.notice} onClose={page.closeNotice} />
      {memoryNotice ? (
        <NoticeToast
          notice={{ id: memoryNotice.id, text: memoryNotice.text, link: { label: "Go to Memory", to: "/memory" } }}
          onClose={() => setMemoryNotice(null)}
        />
      ) : null}
    </div>
  );
}
