// The Lab: chat with model providers over the user's own library, build prompt runs, and inspect the runs of a
// thread. This component lays the page out; its state lives in hooks of one job each (workspace/): the
// selection, the lists, the chat target, the retrieval, the turn and the start. The views live in their own
// files and mount in the main area below.
import { X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch } from "react";
import { Link, useNavigate, useParams } from "react-router-dom";
import { readLocalText, writeLocalText } from "../lib/storage";
import Button from "../components/Button";
import StatusBanner from "../components/StatusBanner";
import TextInputModal from "../components/TextInputModal";
import CreateMemoryProposalFromMessageModal, { SaveResponseAsMemoryModal } from "../memory/CreateMemoryProposalFromMessageModal";
import { createItem, createProposal } from "../lib/memoryCommands";
import { threadDisplayTitle } from "../work/threadTitle";
import { useStableCallback } from "../hooks/useStableCallback";
import { useWorkStore } from "../work/workStore";
import type { Message, Project, Thread } from "../types/workTypes";
import ChatComposer from "./ChatComposer";
import ChatPanel from "./ChatPanel";
import ContextBuilder from "./ContextBuilder";
import type { RetrievalHit } from "../lib/contextPack";
import { retrievalScopeOf, useContextStore } from "./contextStore";
import LabNavigation, { type ComparisonFilter, type LabView } from "./LabNavigation";
import { ComparisonMount, PromptLabComposerMount, RunDrawerMount, TimelineMount, type LabPageContext } from "./labViews";
import { logLabTurn, type TurnLogInput } from "./labTurn";
import { usePromptLabFields } from "./promptLab/promptLabFields";
import { useLabSelection, type ComposerMode, type LabSelection, type SelectionAction } from "./workspace/labSelection";
import { rememberLabSelection } from "./workspace/labVisit";
import { useChatTarget } from "./workspace/useChatTarget";
import { useLabLists, type LabLists } from "./workspace/useLabLists";
import { useLabRetrieval } from "./workspace/useLabRetrieval";
import { useAnswerProvenance } from "./workspace/useAnswerProvenance";
import { useLabStart } from "./workspace/useLabStart";
import { useLabStatus, useLabTurn } from "./workspace/useLabTurn";
import { useNewThread } from "./workspace/useNewThread";

export const VIEW_MEMORY_KEY = "lab_view_memory_v1";
export const TIMELINE_HINT_KEY = "workspace_timeline_hint_dismissed_v1";

interface Notice {
  kind: "memory" | "proposal";
  id: number;
  text: string;
}

/** The view and composer mode the stored view memory opens with. */
export function viewFromMemory(stored: string | null): { view: LabView; composer: ComposerMode } {
  if (stored === "prompts") return { view: "prompts", composer: "prompt-lab" };
  if (stored === "context") return { view: "context", composer: "chat" };
  if (stored === "timeline") return { view: "timeline", composer: "chat" };
  return { view: "projects", composer: "chat" };
}

function memoryOfView(view: LabView): string {
  return view === "timeline" || view === "context" || view === "prompts" ? view : "chat";
}

export default function Workspace() {
  const params = useParams();
  const navigate = useNavigate();
  const { projects } = useWorkStore();
  const context = useContextStore();
  const remembered = useMemo(() => viewFromMemory(readLocalText(VIEW_MEMORY_KEY)), []);

  const [selection, dispatch] = useLabSelection(remembered.view, remembered.composer);
  const { projectId: selectedProjectId, threadId: selectedThreadId, sessionId: selectedSessionId, view, composerMode } = selection;
  const status = useLabStatus();
  const { busy, error, setBusy, setError } = status;
  const chat = useChatTarget();
  const { providers, settings } = chat;
  const limits = settings.contextPack;
  const lists = useLabLists(selection, dispatch);
  const retrieval = useLabRetrieval(limits, setError);
  const promptLabFields = usePromptLabFields(providers);
  const promptLabSendRef = useRef<((text: string) => Promise<void>) | null>(null);
  const turn = useLabTurn({
    status,
    selection,
    dispatch,
    lists,
    retrieval,
    providers,
    allowRemote: chat.allowRemote,
    limits,
    chatRoute: chat.route,
    promptLabSend: promptLabSendRef,
  });
  useLabStart({ route: params, dispatch, status, lists, retrieval });

  const [comparisonFilter, setComparisonFilter] = useState<ComparisonFilter>("all");
  const [drawer, setDrawer] = useState<{ open: boolean; runId: number | null }>({ open: false, runId: null });
  const [notice, setNotice] = useState<Notice | null>(null);
  const [hintShown, setHintShown] = useState(() => readLocalText(TIMELINE_HINT_KEY) !== "1");
  const [navCollapsed, setNavCollapsed] = useState(false);
  const { newThreadFor, setNewThreadFor, creatingThread, createNewThread } = useNewThread(lists, dispatch, setError);
  const [memoryDialog, setMemoryDialog] = useState<MemoryDialog | null>(null);

  useEffect(() => {
    writeLocalText(VIEW_MEMORY_KEY, memoryOfView(view));
  }, [view, composerMode]);
  useEffect(() => rememberLabSelection(selectedProjectId, selectedThreadId), [selectedProjectId, selectedThreadId]);

  const provenance = useAnswerProvenance(lists.messages, lists.runs);
  const scope = retrievalScopeOf(context);
  const logTurn = useCallback((input: TurnLogInput) => logLabTurn(input), []);
  const { reloadAfterTurn: reloadListsAfterTurn } = lists;
  const { refreshIndexStatus } = retrieval;
  const reloadAfterTurn = useCallback(
    async (sessionId: number) => {
      await Promise.all([reloadListsAfterTurn(sessionId), refreshIndexStatus()]);
    },
    [reloadListsAfterTurn, refreshIndexStatus],
  );

  // ---- actions -----------------------------------------------------------------------------------------
  const openRun = useStableCallback((runId: number) => {
    dispatch({ type: "selectRun", runId });
    setDrawer({ open: true, runId });
  });

  const openSource = (hit: RetrievalHit) => {
    const project = projects.find((entry) => entry.id === hit.project_id);
    const base = project == null || project.origin === "manual" ? "/projects" : "/library";
    navigate(`${base}/${hit.project_id}/${hit.thread_id}?msg=${hit.message_id}`);
  };

  const openMemoryDialog = (kind: "proposal" | "save", messageId: number) => {
    const message = lists.messages.find((entry) => entry.id === messageId);
    if (message != null) setMemoryDialog({ kind, message, runId: provenance.get(messageId)?.run_id ?? null });
  };

  const addMessageToContext = useStableCallback((messageId: number) => {
    const message = lists.messages.find((entry) => entry.id === messageId);
    if (message != null) retrieval.addMessageAsContext(message);
  });
  // The conversation's bubbles are memoised: handlers that keep their identity let the earlier bubbles skip
  // the renders of a turn (each of which would parse their Markdown again).
  const regenerate = useStableCallback(turn.regenerate);
  const createProposalFrom = useStableCallback((messageId: number) => openMemoryDialog("proposal", messageId));
  const saveAsMemoryFrom = useStableCallback((messageId: number) => openMemoryDialog("save", messageId));

  // A project may hold hundreds of threads: their rows are memoised, so this handler keeps its identity.
  const toggleThreadRow = useCallback((projectId: number, thread: Thread) => dispatch({ type: "toggleThread", projectId, threadId: thread.id }), [dispatch]);

  const toggleProjectRow = (project: Project) => {
    const collapsing = selection.expandedProjects.has(project.id) && selectedProjectId === project.id;
    dispatch({ type: "toggleProject", projectId: project.id });
    if (!collapsing) void lists.loadThreadsOf(project.id);
  };

  // ---- what the other views receive -------------------------------------------------------------------
  const lab: LabPageContext = {
    projects,
    selectedProjectId,
    selectedThreadId,
    selectedSessionId,
    selectedRunId: selection.runId,
    selectedGroupId: selection.groupId,
    newSessionOnNextSend: selection.newSessionOnNextSend,
    sessions: lists.sessions,
    runs: lists.runs,
    messages: lists.messages,
    providers,
    settings,
    retrieval: retrieval.retrieval,
    chatRoute: chat.route,
    busy,
    lastHits: retrieval.lastHits,
    lastQuery: retrieval.lastQuery,
    pendingContent: retrieval.pendingContent,
    scope,
    setBusy,
    setError,
    selectSession: (sessionId) => dispatch({ type: "selectSession", sessionId }),
    selectRun: (runId) => dispatch({ type: "selectRun", runId }),
    clearComparison: () => dispatch({ type: "showGroup", groupId: null }),
    clearNewSessionFlag: () => dispatch({ type: "clearNewSession" }),
    openRun,
    retrieveForText: async (text) => (await retrieval.retrieveFor(text)).hits,
    logTurn,
    reloadAfterTurn,
    reloadRuns: lists.reloadRuns,
    reloadComparisons: lists.reloadComparisons,
    attachContextPack: retrieval.attachContextPack,
    setPendingContent: retrieval.setPendingContent,
    registerPromptLabSend: (send) => {
      promptLabSendRef.current = send;
    },
    contextAttached: retrieval.contextAttached,
    packOfHits: (hits, query) => retrieval.packOf(hits, query),
    selectGroup: (groupId) => dispatch({ type: "showGroup", groupId }),
  };

  const selectedProject = projects.find((project) => project.id === selectedProjectId);
  const selectedThread = selectedProjectId != null ? lists.threadsByProject.get(selectedProjectId)?.find((thread) => thread.id === selectedThreadId) : undefined;
  // The thread by its title once its project's threads are listed; its number only until then.
  const threadLabel = selectedThreadId == null ? "No thread" : selectedThread != null ? threadDisplayTitle(selectedThread) : `Thread #${selectedThreadId}`;
  const selectedGroupId = selection.groupId;
  const title =
    selectedGroupId != null ? "Comparison" : view === "context" ? "Context Builder" : view === "timeline" ? "Runs" : composerMode === "prompt-lab" ? "Prompt Lab" : "Chat";

  const composer =
    composerMode === "prompt-lab" ? (
      <PromptLabComposerMount lab={lab} fields={promptLabFields} />
    ) : (
      <ChatComposer
        projectId={selectedProjectId}
        threadId={selectedThreadId}
        limits={limits}
        showPreviewBeforeModelCall={limits.showPreviewBeforeModelCall !== false}
        busy={busy}
        remoteBlocked={chat.remoteBlocked}
        targetLabel={chat.label}
        pendingContent={retrieval.pendingContent}
        onSend={(text, role, onLogged) => turn.sendChatTurn(text, role, chat.route, onLogged)}
        runContextQuery={retrieval.runContextQuery}
        onSourcesCleared={retrieval.clearPending}
      />
    );

  // Main area, in order of precedence: a comparison, the Context Builder, the timeline, the chat panel.
  let main;
  if (selectedGroupId != null) {
    main = <ComparisonMount lab={lab} groupId={selectedGroupId} onBack={() => dispatch({ type: "showGroup", groupId: null })} onOpenRun={openRun} />;
  } else if (view === "context") {
    main = <ContextBuilder />;
  } else if (view === "timeline") {
    main = (
      <LabTimelineView
        lab={lab}
        threadId={selectedThreadId}
        hintShown={hintShown}
        onDismissHint={() => {
          writeLocalText(TIMELINE_HINT_KEY, "1");
          setHintShown(false);
        }}
        onOpenProposals={() => navigate("/proposals")}
      />
    );
  } else {
    main = (
      <ChatPanel
        providers={providers}
        target={chat.target}
        targetLabel={chat.label}
        remoteBlocked={chat.remoteBlocked}
        onTargetChange={chat.changeTarget}
        onModelChange={chat.changeModel}
        onRefreshProviders={chat.refreshProviders}
        retrieval={retrieval.retrieval}
        onRetrievalChange={retrieval.setRetrieval}
        indexStatus={retrieval.indexStatus}
        indexLag={retrieval.indexLag}
        rebuilding={retrieval.rebuilding}
        onRebuild={() => void retrieval.rebuild()}
        busy={busy}
        error={error}
        onStop={turn.stop}
        lastHits={retrieval.lastHits}
        lastQuery={retrieval.lastQuery}
        sourcesShown={retrieval.sourcesShown}
        onToggleSources={retrieval.toggleSources}
        onInsertHits={retrieval.insertHits}
        onOpenSource={openSource}
        messages={lists.messages}
        provenance={provenance}
        onOpenRun={openRun}
        onRegenerate={regenerate}
        onCreateProposal={createProposalFrom}
        onSaveAsMemory={saveAsMemoryFrom}
        onUseAsContext={addMessageToContext}
        composerLabel={composerMode === "prompt-lab" ? "🧪 Prompt Lab" : "💬 Chat"}
        composerHeading={composerMode === "prompt-lab" ? "Prompt Lab Composer" : "Chat Composer"}
        composer={composer}
      />
    );
  }

  const headerButtons: Array<[string, () => void]> = [
    ["Chat", () => dispatch({ type: "chooseView", view: "projects" })],
    ["Context", () => dispatch({ type: "chooseView", view: "context" })],
    ["Prompt Lab", () => dispatch({ type: "chooseView", view: "prompts" })],
    ["Runs", () => dispatch({ type: "chooseView", view: "timeline" })],
  ];

  return (
    <div className="flex h-full min-h-0 flex-col lg:flex-row" data-testid="lab-page" data-context-attached={retrieval.contextAttached}>
      <LabNavigationPane
        selection={selection}
        dispatch={dispatch}
        lists={lists}
        projects={projects}
        collapsed={navCollapsed}
        onCollapsedChange={setNavCollapsed}
        comparisonFilter={comparisonFilter}
        onComparisonFilter={setComparisonFilter}
        onToggleProject={toggleProjectRow}
        onToggleThread={toggleThreadRow}
        onOpenRun={openRun}
        onNewThread={setNewThreadFor}
      />
      <section className={`${selection.mobilePanel === "work" ? "flex" : "hidden"} min-h-0 min-w-0 flex-1 flex-col gap-3 overflow-auto p-4 lg:flex`} aria-label="Lab work area">
        <LabHeader
          title={title}
          location={`${selectedProject?.name ?? "No project"} / ${threadLabel}`}
          scopeLine={`${context.contextSelection.allThreadsInScope.length} scope · ${retrieval.lastHits?.length ?? 0} hits · ${selectedSessionId != null ? `Session #${selectedSessionId}` : "No session"}`}
          buttons={headerButtons}
          notice={notice}
          onDismissNotice={() => setNotice(null)}
        />
        {[...new Set(lists.errors.values())].map((text) => (
          <StatusBanner key={text} tone="error">
            {text}
          </StatusBanner>
        ))}
        {main}
      </section>
      <RunDrawerMount
        lab={lab}
        open={drawer.open}
        runId={drawer.runId}
        onClose={() => setDrawer({ open: false, runId: null })}
        onViewSession={(sessionId) => {
          dispatch({ type: "viewSession", sessionId });
          setDrawer({ open: false, runId: null });
        }}
      />
      <LabMemoryDialogs
        dialog={memoryDialog}
        defaultScope={settings.memoryPolicy.defaultMemoryScope}
        selectedProjectId={selectedProjectId}
        selectedThreadId={selectedThreadId}
        onClose={() => setMemoryDialog(null)}
        onDone={(kind, id) => {
          setMemoryDialog(null);
          setNotice(kind === "memory" ? { kind, id, text: `Memory #${id} saved.` } : { kind, id, text: `Proposal #${id} created.` });
        }}
      />
      <TextInputModal
        isOpen={newThreadFor != null}
        title="Create Thread"
        label="Thread title"
        description="Start a thread in this project for chat, notes, or model runs."
        initialValue="New Thread"
        confirmLabel="Create"
        busy={creatingThread}
        onClose={() => setNewThreadFor(null)}
        onConfirm={(value) => createNewThread(value)}
      />
    </div>
  );
}

/** The Runs view: the thread's timeline under a dismissible hint, or a way on when no thread is selected. */
function LabTimelineView({
  lab,
  threadId,
  hintShown,
  onDismissHint,
  onOpenProposals,
}: {
  lab: LabPageContext;
  threadId: number | null;
  hintShown: boolean;
  onDismissHint: () => void;
  onOpenProposals: () => void;
}) {
  return (
    <div className="flex flex-col gap-3">
      {hintShown ? (
        <div className="flex items-center gap-2 rounded-lg border border-blue-200 bg-blue-50 p-2 text-sm dark:border-blue-900 dark:bg-blue-950/40">
          <span>Timeline shows sessions, runs, proposals, and actions in one stream. Use filters and day groups to narrow quickly.</span>
          <Button
            variant="secondary"
            className="ml-auto"
            onClick={onDismissHint}
          >
            Dismiss
          </Button>
        </div>
      ) : null}
      {threadId != null ? (
        <TimelineMount lab={lab} threadId={threadId} />
      ) : (
        <div className="m-auto text-center">
          <p className="font-medium">No thread selected for timeline view.</p>
          <p className="text-sm text-slate-500 dark:text-slate-400">Choose a thread in the left panel, or go to Proposal Inbox.</p>
          <Button className="mt-2" onClick={onOpenProposals}>
            Open Proposal Inbox
          </Button>
        </div>
      )}
    </div>
  );
}

/** The work area's heading: where the Lab is, its view buttons and the notice of the last memory write. */
function LabHeader({
  title,
  location,
  scopeLine,
  buttons,
  notice,
  onDismissNotice,
}: {
  title: string;
  location: string;
  scopeLine: string;
  buttons: Array<[string, () => void]>;
  notice: Notice | null;
  onDismissNotice: () => void;
}) {
  return (
    <>
      <header className="flex flex-col gap-2 sm:flex-row sm:items-start sm:justify-between">
        <div className="min-w-0">
          <h1 className="text-xl font-semibold" data-testid="lab-title">
            {title}
          </h1>
          <p className="text-sm text-slate-600 dark:text-slate-300" data-testid="lab-location">
            {location}
          </p>
          <p className="text-xs text-slate-500 dark:text-slate-400" data-testid="lab-scope">
            {scopeLine}
          </p>
        </div>
        <div className="flex flex-wrap gap-1">
          {buttons.map(([text, action]) => (
            <Button key={text} variant="secondary" onClick={action}>
              {text}
            </Button>
          ))}
          <Link to="/settings" className="rounded-md bg-slate-100 px-3 py-2 text-sm font-medium text-slate-900 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700">
            Settings
          </Link>
        </div>
      </header>
      {notice != null ? (
        <div className="flex items-center gap-2 rounded-lg border border-green-300 bg-green-50 p-2 text-sm dark:border-green-800 dark:bg-green-950/40" role="status">
          <span>{notice.text}</span>
          <Link className="text-blue-700 underline dark:text-blue-300" to={notice.kind === "memory" ? `/memory?itemId=${notice.id}` : `/proposals?proposalId=${notice.id}`}>
            View
          </Link>
          <button type="button" className="ml-auto" aria-label="Dismiss workflow notice" onClick={onDismissNotice}>
            <X className="h-4 w-4" aria-hidden="true" />
          </button>
        </div>
      ) : null}
    </>
  );
}

type MemoryDialog = { kind: "proposal" | "save"; message: Message; runId: number | null };

/** The two memory dialogs a message opens: a proposal from it, or it saved as memory at once. */
function LabMemoryDialogs({
  dialog,
  defaultScope,
  selectedProjectId,
  selectedThreadId,
  onClose,
  onDone,
}: {
  dialog: MemoryDialog | null;
  defaultScope: string;
  selectedProjectId: number | null;
  selectedThreadId: number | null;
  onClose: () => void;
  onDone: (kind: Notice["kind"], id: number) => void;
}) {
  return (
    <>
      <CreateMemoryProposalFromMessageModal
        isOpen={dialog?.kind === "proposal"}
        message={dialog?.kind === "proposal" ? dialog.message : null}
        sourceRunId={dialog?.runId ?? null}
        defaultScope={defaultScope}
        selectedProjectId={selectedProjectId}
        selectedThreadId={selectedThreadId}
        onClose={onClose}
        onCreate={createProposal}
        onCreated={(id) => onDone("proposal", id)}
      />
      <SaveResponseAsMemoryModal
        isOpen={dialog?.kind === "save"}
        message={dialog?.kind === "save" ? dialog.message : null}
        defaultScope={defaultScope}
        selectedProjectId={selectedProjectId}
        selectedThreadId={selectedThreadId}
        onClose={onClose}
        onSave={createItem}
        onSaved={(id) => onDone("memory", id)}
      />
    </>
  );
}

/** The navigation column: the tree of projects, threads, sessions and runs, and the tabs that show it on a phone. */
function LabNavigationPane({
  selection,
  dispatch,
  lists,
  projects,
  collapsed,
  onCollapsedChange,
  comparisonFilter,
  onComparisonFilter,
  onToggleProject,
  onToggleThread,
  onOpenRun,
  onNewThread,
}: {
  selection: LabSelection;
  dispatch: Dispatch<SelectionAction>;
  lists: LabLists;
  projects: readonly Project[];
  collapsed: boolean;
  onCollapsedChange: (collapsed: boolean) => void;
  comparisonFilter: ComparisonFilter;
  onComparisonFilter: (filter: ComparisonFilter) => void;
  onToggleProject: (project: Project) => void;
  onToggleThread: (projectId: number, thread: Thread) => void;
  onOpenRun: (runId: number) => void;
  onNewThread: (project: Project) => void;
}) {
  return (
    <>
      <div role="tablist" aria-label="Lab workspace panels" className="flex gap-1 border-b border-slate-200 p-2 lg:hidden dark:border-slate-800">
        <button type="button" role="tab" aria-selected={selection.mobilePanel === "navigate"} onClick={() => dispatch({ type: "showPanel", panel: "navigate" })} className="flex-1 rounded px-2 py-1 text-sm">
          Navigate
        </button>
        <button type="button" role="tab" aria-selected={selection.mobilePanel === "work"} onClick={() => dispatch({ type: "showPanel", panel: "work" })} className="flex-1 rounded px-2 py-1 text-sm">
          Chat &amp; tools
        </button>
      </div>
      <div className={`${selection.mobilePanel === "navigate" ? "flex" : "hidden"} min-h-0 lg:flex`}>
        <LabNavigation
          collapsed={collapsed}
          onCollapsedChange={onCollapsedChange}
          view={selection.view}
          onView={(next) => dispatch({ type: "chooseView", view: next })}
          projects={projects}
          threadsByProject={lists.threadsByProject}
          expandedProjects={selection.expandedProjects}
          expandedThreads={selection.expandedThreads}
          expandedSessions={selection.expandedSessions}
          selectedProjectId={selection.projectId}
          selectedThreadId={selection.threadId}
          selectedSessionId={selection.sessionId}
          selectedRunId={selection.runId}
          selectedGroupId={selection.groupId}
          selectedEvidenceSetId={selection.evidenceSetId}
          sessions={lists.sessions}
          runs={lists.runs}
          groups={lists.groups}
          comparisonFilter={comparisonFilter}
          evidenceSets={lists.evidenceSets}
          onToggleProject={onToggleProject}
          onToggleThread={onToggleThread}
          onToggleSession={(session) => dispatch({ type: "toggleSession", sessionId: session.id })}
          onSelectRun={(run) => dispatch({ type: "selectRun", runId: run.id })}
          onOpenRun={onOpenRun}
          onNewThread={onNewThread}
          onNewSession={() => dispatch({ type: "newSession" })}
          onComparisonFilter={onComparisonFilter}
          onSelectGroup={(group) => dispatch({ type: "selectGroup", group })}
          onSelectEvidenceSet={(id) => dispatch({ type: "selectEvidenceSet", evidenceSetId: id })}
        />
      </div>
    </>
  );
}
