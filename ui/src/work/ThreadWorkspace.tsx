// The right-hand panel of the Library and Projects pages: the selected thread's messages, the data entry of a
// manual thread and, on the Projects page, Ask AI, the notes strip and the project's overview tiles.
import { memo, useCallback, useEffect, useRef, useState } from "react";
import EmptyState from "../components/EmptyState";
import LoadingIndicator from "../components/LoadingIndicator";
import AnnotationsPanel from "./AnnotationsPanel";
import AskAiComposer, { type ContextSeed } from "./AskAiComposer";
import { messageContextSeed } from "./askAiContext";
import MessageBubble from "./MessageBubble";
import ThreadDataEntry from "./ThreadDataEntry";
import type { Message, Project, ProjectWorkspaceOverview, Thread, ThreadSourceInfo } from "../types/workTypes";
import { ImportedName } from "../components/ImportedName";
import { threadDisplayTitle } from "./threadTitle";

export interface ThreadWorkspaceProps {
  selectedProject: Project | null;
  selectedThreadId: number | null;
  threads: readonly Thread[];
  messages: readonly Message[];
  isBusy: boolean;
  /** The project list, the thread list or the messages in view have not answered yet. */
  isLoading?: boolean;
  error: string | null;
  highlightMessageId: number | null;
  isCurrentThreadManual: boolean;
  annotationsRefreshKey: number;
  onBookmarkClick: (message: Message) => void;
  onAddToCurationClick: (message: Message) => void;
  onEditMessage: (id: number, content: string) => Promise<unknown>;
  onDeleteMessage: (id: number) => Promise<unknown>;
  onAppendMessage: (content: string, role: string) => Promise<unknown>;
  onAddAnnotation: (targetType: string, targetId: number, defaultTitle: string) => void;
  onNavigateToMessage?: (id: number) => void;
  isLibrary?: boolean;
  threadSourceInfo?: ThreadSourceInfo | null;
  projectOverview?: ProjectWorkspaceOverview | null;
  onOpenSourceThread?: (info: ThreadSourceInfo) => void;
  onCreateProposalFromMessage?: (id: number) => void;
  onSaveMessageAsMemory?: (id: number) => void;
}

type Mode = "thread-data" | "ask-ai";

// A long thread is mounted in slices: the first screenful at once, the rest a slice per task, so the thread
// shows at once and the page stays responsive while the remainder is added below.
const FIRST_SLICE = 40;
const NEXT_SLICE = 250;

const TILES: ReadonlyArray<[keyof ProjectWorkspaceOverview, string]> = [
  ["thread_count", "Threads"],
  ["copied_thread_count", "Copied"],
  ["message_count", "Messages"],
  ["project_note_count", "Project Notes"],
  ["thread_note_count", "Thread Notes"],
  ["active_memory_count", "Active Memory"],
  ["pending_memory_proposal_count", "Pending Memory"],
];

function OverviewTiles({ overview }: { overview: ProjectWorkspaceOverview }) {
  return (
    <>
      {/* As many tiles to a row as the panel (not the window) has room for, so no label is cut. */}
      <div className="hidden grid-cols-[repeat(auto-fit,minmax(6.5rem,1fr))] gap-2 md:grid" data-testid="overview-tiles">
        {TILES.map(([key, label]) => (
          <div key={key} className="rounded-lg border border-slate-200 px-2 py-1.5 text-center dark:border-slate-700">
            <div className="text-lg font-semibold text-slate-900 dark:text-slate-100">{overview[key]}</div>
            <div className="text-[11px] leading-tight break-words text-slate-500 dark:text-slate-400">{label}</div>
          </div>
        ))}
      </div>
      <p className="text-xs text-slate-500 md:hidden dark:text-slate-400">
        {overview.thread_count} threads · {overview.message_count} messages · {overview.active_memory_count} active memory
      </p>
    </>
  );
}

interface MessageRowProps {
  message: Message;
  isHighlighted: boolean;
  isEditable: boolean;
  isLibrary: boolean;
  actions: MessageActions;
  withContext: boolean;
  withProposal: boolean;
  withMemory: boolean;
}

interface MessageActions {
  bookmark(message: Message): void;
  curate(message: Message): void;
  edit(id: number, content: string): Promise<unknown>;
  remove(id: number): Promise<unknown>;
  useAsContext(id: number): void;
  createProposal(id: number): void;
  saveAsMemory(id: number): void;
}

// A row re-renders only when its own message or flags change: the actions object is stable.
const MessageRow = memo(function MessageRow({
  message,
  isHighlighted,
  isEditable,
  isLibrary,
  actions,
  withContext,
  withProposal,
  withMemory,
}: MessageRowProps) {
  return (
    <MessageBubble
      id={message.id}
      role={message.role}
      content={message.content}
      timestamp={message.created_at}
      isHighlighted={isHighlighted}
      isEditable={isEditable}
      isLibrary={isLibrary}
      onBookmark={() => actions.bookmark(message)}
      onAddToCuration={() => actions.curate(message)}
      onEdit={actions.edit}
      onDelete={actions.remove}
      onUseAsContext={withContext ? actions.useAsContext : undefined}
      onCreateProposal={withProposal ? actions.createProposal : undefined}
      onSaveAsMemory={withMemory ? actions.saveAsMemory : undefined}
    />
  );
});

function tabClasses(active: boolean): string {
  return `rounded-md px-3 py-1 text-sm ${active ? "bg-blue-600 text-white" : "text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800"}`;
}

export default function ThreadWorkspace({
  selectedProject,
  selectedThreadId,
  threads,
  messages,
  isBusy,
  isLoading = false,
  error,
  highlightMessageId,
  isCurrentThreadManual,
  annotationsRefreshKey,
  onBookmarkClick,
  onAddToCurationClick,
  onEditMessage,
  onDeleteMessage,
  onAppendMessage,
  onAddAnnotation,
  onNavigateToMessage,
  isLibrary = false,
  threadSourceInfo = null,
  projectOverview = null,
  onOpenSourceThread,
  onCreateProposalFromMessage,
  onSaveMessageAsMemory,
}: ThreadWorkspaceProps) {
  const [mode, setMode] = useState<Mode>("thread-data");
  const [notesOpen, setNotesOpen] = useState(false);
  // A seed belongs to the thread it was taken from.
  const [seed, setSeed] = useState<(ContextSeed & { threadId: number | null }) | null>(null);
  if (seed && seed.threadId !== selectedThreadId) setSeed(null);

  const thread = threads.find((entry) => entry.id === selectedThreadId);
  const title = selectedThreadId != null ? (thread != null ? threadDisplayTitle(thread, messages[0]?.content) : "Thread") : "Select a thread";
  const workspaceTools = selectedThreadId != null && selectedProject != null && !isLibrary;

  // The latest props behind one stable actions object, so the message rows need not re-render when the
  // page hands new handler functions.
  const latest = useRef({ messages, selectedThreadId, onBookmarkClick, onAddToCurationClick, onEditMessage, onDeleteMessage, onCreateProposalFromMessage, onSaveMessageAsMemory });
  useEffect(() => {
    latest.current = { messages, selectedThreadId, onBookmarkClick, onAddToCurationClick, onEditMessage, onDeleteMessage, onCreateProposalFromMessage, onSaveMessageAsMemory };
  });
  const seedFromMessage = useCallback((id: number) => {
    const message = latest.current.messages.find((entry) => entry.id === id);
    if (!message) return;
    setMode("ask-ai");
    setSeed((current) => ({
      messageId: id,
      text: messageContextSeed(message),
      serial: (current?.serial ?? 0) + 1,
      threadId: latest.current.selectedThreadId,
    }));
  }, []);
  const [actions] = useState<MessageActions>(() => ({
    bookmark: (message) => latest.current.onBookmarkClick(message),
    curate: (message) => latest.current.onAddToCurationClick(message),
    edit: (id, content) => latest.current.onEditMessage(id, content),
    remove: (id) => latest.current.onDeleteMessage(id),
    useAsContext: (id) => seedFromMessage(id),
    createProposal: (id) => latest.current.onCreateProposalFromMessage?.(id),
    saveAsMemory: (id) => latest.current.onSaveMessageAsMemory?.(id),
  }));

  const [slice, setSlice] = useState<{ threadId: number | null; count: number }>({ threadId: null, count: FIRST_SLICE });
  const sliceCount = slice.threadId === selectedThreadId ? slice.count : FIRST_SLICE;
  // A message to bring into view must be in the page, so a highlight mounts the whole thread.
  const shownCount = highlightMessageId != null ? messages.length : Math.min(messages.length, sliceCount);
  useEffect(() => {
    if (shownCount >= messages.length) return;
    const timer = window.setTimeout(() => setSlice({ threadId: selectedThreadId, count: shownCount + NEXT_SLICE }), 0);
    return () => window.clearTimeout(timer);
  }, [shownCount, messages.length, selectedThreadId]);
  const shownMessages = shownCount >= messages.length ? messages : messages.slice(0, shownCount);

  // After an Ask AI answer the thread shows its end (the answer lands below every earlier message), once the
  // progressive mounting has reached it; the composer's Send stays in reach below it.
  const scrollRef = useRef<HTMLDivElement>(null);
  const revealPending = useRef(false);
  const [revealSerial, setRevealSerial] = useState(0);
  const revealAnswer = useCallback(() => {
    revealPending.current = true;
    setRevealSerial((serial) => serial + 1);
  }, []);
  useEffect(() => {
    const pane = scrollRef.current;
    if (!revealPending.current || pane == null || shownCount < messages.length) return;
    revealPending.current = false;
    pane.parentElement?.querySelector('[data-testid="ask-ai-composer"]')?.scrollIntoView({ block: "nearest" });
    // The answer from its start (a bubble draws its text once it is near the view, so its height is not known
    // yet); the pane cannot scroll past its end, so a short answer ends the pane.
    const list = pane.querySelector('[data-testid="thread-messages"]');
    const show = () => {
      const answer = list?.lastElementChild;
      pane.scrollTop = answer == null ? pane.scrollHeight : answer.getBoundingClientRect().top - pane.getBoundingClientRect().top + pane.scrollTop - 8;
    };
    show();
    // The bubbles around it finish drawing over the next frames: the answer is kept in place until they have.
    if (list == null || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(show);
    observer.observe(list);
    const stop = window.setTimeout(() => observer.disconnect(), 1500);
    const stopOnScroll = () => observer.disconnect();
    pane.addEventListener("wheel", stopOnScroll, { once: true });
    return () => {
      window.clearTimeout(stop);
      observer.disconnect();
      pane.removeEventListener("wheel", stopOnScroll);
    };
  }, [revealSerial, shownCount, messages.length]);

  // The bubbles stay mounted while an action runs: an edit or delete dialog lives in its bubble and must keep
  // its text and its failure. Empty states wait until their list has answered.
  let body;
  if (isLoading || (isBusy && messages.length === 0)) body = <LoadingIndicator message="Loading..." />;
  else if (!selectedProject)
    body = (
      <EmptyState icon="📁" title="No Project Selected" description="Select a project from the sidebar to view its threads and messages" />
    );
  else if (selectedThreadId == null)
    body = <EmptyState icon="💬" title="No Thread Selected" description="Select a thread from the sidebar to view its messages" />;
  else if (messages.length === 0)
    body = <EmptyState icon="📭" title="No Messages" description="This thread doesn't have any messages yet" />;
  else
    body = (
      <div className="flex flex-col gap-3" data-testid="thread-messages">
        {shownMessages.map((message) => (
          <MessageRow
            key={message.id}
            message={message}
            isHighlighted={message.id === highlightMessageId}
            isEditable={isCurrentThreadManual}
            isLibrary={isLibrary}
            actions={actions}
            withContext={workspaceTools && isCurrentThreadManual}
            withProposal={onCreateProposalFromMessage != null}
            withMemory={onSaveMessageAsMemory != null}
          />
        ))}
      </div>
    );

  return (
    <section className="flex h-full min-h-0 flex-col gap-3" aria-label="Thread view">
      {projectOverview && !isLibrary ? <OverviewTiles overview={projectOverview} /> : null}

      <div className="flex flex-wrap items-start gap-2">
        <div className="min-w-0">
          <h2 className="truncate text-lg font-semibold text-slate-900 dark:text-slate-100" data-testid="thread-title">
            <ImportedName text={title} />
          </h2>
          {selectedProject ? <p className="text-sm text-slate-500 dark:text-slate-400">
              <ImportedName text={selectedProject.name} />
            </p> : null}
        </div>
        {workspaceTools ? (
          <div className="ml-auto flex items-center gap-2">
            <div role="tablist" aria-label="Project thread workspace mode" className="flex gap-1 rounded-lg border border-slate-200 p-0.5 dark:border-slate-700">
              <button type="button" role="tab" aria-selected={mode === "thread-data"} className={tabClasses(mode === "thread-data")} onClick={() => setMode("thread-data")}>
                Thread Data
              </button>
              <button type="button" role="tab" aria-selected={mode === "ask-ai"} className={tabClasses(mode === "ask-ai")} onClick={() => setMode("ask-ai")}>
                Ask AI
              </button>
            </div>
            <button
              type="button"
              className="rounded-md border border-slate-200 px-2 py-1 text-sm text-slate-700 dark:border-slate-700 dark:text-slate-200"
              onClick={() => setNotesOpen((open) => !open)}
            >
              {notesOpen ? "Hide Notes" : "Notes / Audit"}
            </button>
          </div>
        ) : null}
      </div>

      {threadSourceInfo ? (
        <div className="flex flex-wrap items-center gap-2 rounded-lg bg-amber-50 px-3 py-1.5 text-sm text-amber-900 dark:bg-amber-950/40 dark:text-amber-200" data-testid="copied-from">
          <span>
            Copied from Library: {threadSourceInfo.source_project_name ?? threadSourceInfo.source_provider ?? "source"} /{" "}
            {threadSourceInfo.source_thread_title}
          </span>
          {onOpenSourceThread && threadSourceInfo.source_project_id != null ? (
            <button type="button" className="underline" onClick={() => onOpenSourceThread(threadSourceInfo)}>
              Open Source
            </button>
          ) : null}
        </div>
      ) : null}

      {notesOpen && workspaceTools ? (
        <AnnotationsPanel
          key={`${selectedThreadId}:${annotationsRefreshKey}`}
          targetType="thread"
          targetId={selectedThreadId}
          projectId={selectedProject?.id ?? null}
          onAdd={onAddAnnotation}
          onNavigateToMessage={onNavigateToMessage}
        />
      ) : null}

      {error ? (
        <div role="alert" className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700 dark:border-red-900 dark:bg-red-950/50 dark:text-red-300">
          {error}
        </div>
      ) : null}

      {isBusy && !isLoading && messages.length > 0 ? <LoadingIndicator compact message="Loading..." /> : null}

      <div ref={scrollRef} className="min-h-48 flex-1 overflow-y-auto pr-1" data-testid="thread-scroll">
        {body}
      </div>

      {selectedThreadId != null && isCurrentThreadManual ? (
        mode === "ask-ai" && !isLibrary ? (
          // One composer per thread: its prompt, options and preview never travel to another thread.
          <AskAiComposer
            key={selectedThreadId}
            project={selectedProject}
            threadId={selectedThreadId}
            threadTitle={thread?.title ?? null}
            messages={messages}
            overview={projectOverview}
            isBusy={isBusy}
            seed={seed}
            onAppendMessage={onAppendMessage}
            onAnswered={revealAnswer}
          />
        ) : (
          <ThreadDataEntry isBusy={isBusy} onAppend={onAppendMessage} />
        )
      ) : null}
    </section>
  );
}
