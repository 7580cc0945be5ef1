// The Lab: chat with model providers over the user's own library, build prompt runs, and inspect the runs of a
// thread. This file is the page's frame (selection, loads, views, header, navigation); the views live in their
// own files and mount in the main area below.
import { X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Link, useNavigate, useParams } from "react-router-dom";
import { loadControlSettings, type ControlSettings } from "../app/appSettings";
import { errorText } from "../app/invokeCommand";
import { loadProviders, type ModelProvider } from "../app/providers";
import { readLocalText, writeLocalText } from "../app/storage";
import Button from "../components/Button";
import StatusBanner from "../components/StatusBanner";
import TextInputModal from "../components/TextInputModal";
import CreateMemoryProposalFromMessageModal, { SaveResponseAsMemoryModal } from "../memory/CreateMemoryProposalFromMessageModal";
import { createItem, createProposal } from "../memory/memoryCommands";
import { createThread, getThreadMessages, listProjects, listSessionMessages, listSessions, listThreads } from "../work/workCommands";
import { workStore, useWorkStore } from "../work/workStore";
import type { Message, Project, Session, Thread } from "../work/workTypes";
import ChatComposer, { type ComposerRole } from "./ChatComposer";
import ChatPanel, { type IndexStatusView } from "./ChatPanel";
import {
  chatRoute,
  defaultModelOf,
  INITIAL_RETRIEVAL_SETTINGS,
  initialTarget,
  isRemoteBlocked,
  OFFLINE_TARGET,
  targetLabel,
  targetProvider,
  type ChatTarget,
  type RetrievalSettings,
} from "./chatTarget";
import ContextBuilder from "./ContextBuilder";
import { buildContextPack, buildRetrievalRequest, stripContextPack, type RetrievalHit, type RetrievalRequest, type RetrievalResult } from "./contextPack";
import { retrievalScopeOf, setManuallySelectedThreads, setSelectedProjects, useContextStore } from "./contextStore";
import type { RouteRecord } from "./executeModelRun";
import { getIndexStatus, listEvidenceSets, rebuildIndex, retrieve, takeHandoff } from "./knowledgeCalls";
import LabNavigation, { type ComparisonFilter, type EvidenceSetRow, type LabView } from "./LabNavigation";
import { ComparisonMount, PromptLabComposerMount, RunDrawerMount, TimelineMount, type LabPageContext } from "./labViews";
import { callModelForRun, LoggedModelRunError, logLabTurn, promptForModel, type TurnLogInput } from "./labTurn";
import { linkAnswersToRuns } from "./responseProvenance";
import { listComparisons, listRuns, type ComparisonGroup, type ModelRun } from "./runCommands";
import { finishInterruptedRuns } from "./interruptedRuns";
import { usePromptLabFields } from "./promptLab/promptLabFields";
import { useListLoads } from "./workspace/useListLoads";

export const VIEW_MEMORY_KEY = "lab_view_memory_v1";
export const TIMELINE_HINT_KEY = "workspace_timeline_hint_dismissed_v1";

type ComposerMode = "chat" | "prompt-lab";
type ButtonView = "projects" | "context" | "prompts" | "timeline";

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

function routeNumber(text: string | undefined): number | null {
  if (text == null || !/^\d+$/.test(text)) return null;
  return Number(text);
}

function uniqueAscending(ids: readonly number[]): number[] {
  return [...new Set(ids)].sort((a, b) => a - b);
}

function messageContextBlock(message: Message): string {
  return ["[MESSAGE_CONTEXT]", `message_id: ${message.id}`, `role: ${message.role}`, `created_at: ${message.created_at}`, "", message.content.trim(), "[/MESSAGE_CONTEXT]"].join("\n");
}

export default function Workspace() {
  const params = useParams();
  const navigate = useNavigate();
  const { projects } = useWorkStore();
  const context = useContextStore();
  const remembered = useMemo(() => viewFromMemory(readLocalText(VIEW_MEMORY_KEY)), []);

  const [selectedProjectId, setSelectedProjectId] = useState<number | null>(null);
  const [selectedThreadId, setSelectedThreadId] = useState<number | null>(null);
  const [selectedSessionId, setSelectedSessionId] = useState<number | null>(null);
  const [selectedRunId, setSelectedRunId] = useState<number | null>(null);
  const [selectedGroupId, setSelectedGroupId] = useState<number | null>(null);
  const [selectedEvidenceSetId, setSelectedEvidenceSetId] = useState<number | null>(null);
  const [view, setView] = useState<LabView>(remembered.view);
  const [composerMode, setComposerMode] = useState<ComposerMode>(remembered.composer);
  const [newSessionOnNextSend, setNewSessionOnNextSend] = useState(false);
  const [threadsByProject, setThreadsByProject] = useState<Map<number, Thread[]>>(new Map());
  const [expandedProjects, setExpandedProjects] = useState<Set<number>>(new Set());
  const [expandedThreads, setExpandedThreads] = useState<Set<number>>(new Set());
  const [expandedSessions, setExpandedSessions] = useState<Set<number>>(new Set());
  const [sessions, setSessions] = useState<Session[]>([]);
  const [runs, setRuns] = useState<ModelRun[]>([]);
  const [groups, setGroups] = useState<ComparisonGroup[]>([]);
  const [messages, setMessages] = useState<Message[]>([]);
  const [comparisonFilter, setComparisonFilter] = useState<ComparisonFilter>("all");
  const [evidenceSets, setEvidenceSets] = useState<EvidenceSetRow[]>([]);
  const [retrieval, setRetrieval] = useState<RetrievalSettings>({ ...INITIAL_RETRIEVAL_SETTINGS });
  const [lastHits, setLastHits] = useState<RetrievalHit[] | null>(null);
  const [lastQuery, setLastQuery] = useState<string | null>(null);
  const [sourcesShown, setSourcesShown] = useState(false);
  const [pendingContent, setPendingContent] = useState("");
  const [contextAttached, setContextAttached] = useState(false);
  const [indexStatus, setIndexStatus] = useState<IndexStatusView | null>(null);
  const [rebuilding, setRebuilding] = useState(false);
  const [busy, setBusyState] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [drawer, setDrawer] = useState<{ open: boolean; runId: number | null }>({ open: false, runId: null });
  const [notice, setNotice] = useState<Notice | null>(null);
  const [mobilePanel, setMobilePanel] = useState<"navigate" | "work">("work");
  const [hintShown, setHintShown] = useState(() => readLocalText(TIMELINE_HINT_KEY) !== "1");
  const [navCollapsed, setNavCollapsed] = useState(false);
  const [newThreadFor, setNewThreadFor] = useState<Project | null>(null);
  const [memoryDialog, setMemoryDialog] = useState<{ kind: "proposal" | "save"; message: Message; runId: number | null } | null>(null);
  const [creatingThread, setCreatingThread] = useState(false);
  const [providers, setProviders] = useState<ModelProvider[]>(() => loadProviders());
  const [target, setTarget] = useState<ChatTarget>(() => initialTarget(loadProviders()));
  const [settings, setSettings] = useState<ControlSettings>(() => loadControlSettings());
  const promptLabFields = usePromptLabFields(providers);
  const busyRef = useRef(false);
  const abortRef = useRef<AbortController | null>(null);
  const promptLabSendRef = useRef<((text: string) => Promise<void>) | null>(null);
  // Reloads of a turn may overlap its model call and a change of selection: only the newest load of a list is
  // shown, and only while its thread is still the selected one.
  const { errors: loadErrors, load } = useListLoads();
  const shownThreadRef = useRef<number | null>(null);
  // Declared before the loads, so each load's "still shown" test reads the thread of the render that asked.
  useLayoutEffect(() => {
    shownThreadRef.current = selectedThreadId;
  }, [selectedThreadId]);
  const whileThreadShown = useCallback((threadId: number) => () => shownThreadRef.current === threadId, []);

  const setBusy = useCallback((value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  }, []);

  const limits = settings.contextPack;
  const allowRemote = settings.privacy.allowRemoteProviders === true;
  const currentProvider = targetProvider(providers, target.targetId);
  const remoteBlocked = isRemoteBlocked(currentProvider, allowRemote);
  const route: RouteRecord = useMemo(() => chatRoute(providers, target), [providers, target]);
  const label = targetLabel(providers, target);
  const scope = retrievalScopeOf(context);

  // ---- loads -----------------------------------------------------------------------------------
  const refreshIndexStatus = useCallback(async () => {
    try {
      const status = await getIndexStatus();
      setIndexStatus(status);
    } catch {
      // The status stays as it was.
    }
  }, []);

  const reloadComparisons = useCallback(async () => {
    await load("comparisons", "comparison groups", listComparisons({ project_id: null, thread_id: null, limit: 30, offset: 0 }), setGroups);
  }, [load]);

  const loadThreadsOf = useCallback(
    async (projectId: number) => {
      await load(`threads:${projectId}`, "threads", listThreads(projectId), (threads) => setThreadsByProject((current) => new Map(current).set(projectId, threads)));
    },
    [load],
  );

  const reloadRuns = useCallback(
    async (threadId: number | null = selectedThreadId, sessionId: number | null = selectedSessionId) => {
      if (threadId == null) return;
      await load("runs", "runs", listRuns({ thread_id: threadId, session_id: sessionId, limit: 100, offset: 0 }), setRuns, whileThreadShown(threadId));
    },
    [selectedThreadId, selectedSessionId, load, whileThreadShown],
  );

  useEffect(() => {
    writeLocalText(VIEW_MEMORY_KEY, memoryOfView(view));
  }, [view, composerMode]);

  // Settings and providers follow changes made in another window of the page.
  useEffect(() => {
    const onStorage = () => setSettings(loadControlSettings());
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  // The selected project is expanded and its threads loaded whenever it changes.
  useEffect(() => {
    if (selectedProjectId == null) return;
    const expand = async () => {
      await loadThreadsOf(selectedProjectId);
      setExpandedProjects((current) => new Set(current).add(selectedProjectId));
    };
    void expand();
  }, [selectedProjectId, loadThreadsOf]);

  // Thread changed: its sessions, its runs and the comparison groups.
  useEffect(() => {
    if (selectedThreadId == null) return;
    const shown = whileThreadShown(selectedThreadId);
    void load("sessions", "sessions", listSessions(selectedThreadId), (list) => {
      setSessions(list);
      setSelectedSessionId((current) => (current != null && !list.some((session) => session.id === current) ? null : current));
    }, shown);
    void load("thread-runs", "runs", listRuns({ thread_id: selectedThreadId, limit: 100, offset: 0 }), (list) => {
      setSelectedRunId((current) => (current != null && !list.some((run) => run.id === current) ? null : current));
    }, shown);
    void reloadComparisons();
  }, [selectedThreadId, load, whileThreadShown, reloadComparisons]);

  // Thread or session changed: the runs of that pair and the conversation.
  useEffect(() => {
    if (selectedThreadId == null) return;
    const shown = whileThreadShown(selectedThreadId);
    void load("runs", "runs", listRuns({ thread_id: selectedThreadId, session_id: selectedSessionId, limit: 100, offset: 0 }), setRuns, shown);
    const conversation = selectedSessionId != null ? listSessionMessages(selectedSessionId) : getThreadMessages(selectedThreadId);
    void load("messages", "the conversation", conversation, setMessages, shown);
  }, [selectedThreadId, selectedSessionId, load, whileThreadShown]);

  const shownSessions = useMemo(() => (selectedThreadId != null ? sessions : []), [selectedThreadId, sessions]);
  const shownRuns = useMemo(() => (selectedThreadId != null ? runs : []), [selectedThreadId, runs]);
  const shownMessages = useMemo(() => (selectedThreadId != null ? messages : []), [selectedThreadId, messages]);
  const provenance = useMemo(() => linkAnswersToRuns(shownMessages, shownRuns), [shownMessages, shownRuns]);

  // ---- context packs and retrieval ---------------------------------------------------------------
  const packLimitsOf = useCallback(
    (hits: readonly RetrievalHit[], query: string | null, mergedScope = retrievalScopeOf()) =>
      buildContextPack(hits, {
        maxHits: Math.min(retrieval.topK, limits.maxRetrievedFragments),
        maxCharsPerHit: limits.maxCharsPerRetrievedFragment,
        query,
        mode: retrieval.mode,
        scope: mergedScope,
      }),
    [retrieval.topK, retrieval.mode, limits.maxRetrievedFragments, limits.maxCharsPerRetrievedFragment],
  );

  // The hit's thread is selected with its own project (the start selects that project for it, see below).
  function takeOverHandoff(hits: RetrievalHit[], query: string | null) {
    const state = retrievalScopeOf();
    const projectIds = uniqueAscending(hits.map((hit) => hit.project_id));
    const threadIds = uniqueAscending(hits.map((hit) => hit.thread_id));
    const mergedProjects = uniqueAscending([...state.project_ids, ...projectIds]);
    setSelectedProjects(mergedProjects);
    setManuallySelectedThreads(uniqueAscending([...context.contextSelection.manuallySelectedThreads, ...threadIds]));
    setLastHits(hits);
    setLastQuery(query);
    const merged = retrievalScopeOf();
    setPendingContent(packLimitsOf(hits, query, merged));
    setContextAttached(true);
    setSourcesShown(true);
  }

  const retrieveFor = useCallback(
    async (text: string): Promise<{ hits: RetrievalHit[]; request: RetrievalRequest | null }> => {
      if (!retrieval.enabled) return { hits: [], request: null };
      const cleaned = stripContextPack(text).cleaned;
      if (cleaned === "") return { hits: [], request: null };
      const request = buildRetrievalRequest(cleaned, retrievalScopeOf(), retrieval.mode, retrieval.topK);
      try {
        const result = await retrieve(request);
        setLastHits(result.hits);
        setLastQuery(cleaned);
        void refreshIndexStatus();
        return { hits: result.hits, request };
      } catch {
        setError("Failed to retrieve relevant context");
        return { hits: [], request };
      }
    },
    [retrieval.enabled, retrieval.mode, retrieval.topK, refreshIndexStatus],
  );

  const runContextQuery = useCallback(
    async (query: string): Promise<string | null> => {
      const trimmed = query.trim();
      if (trimmed === "") return null;
      const { hits } = await retrieveFor(trimmed);
      if (hits.length === 0) {
        setPendingContent("");
        setContextAttached(false);
        return null;
      }
      setContextAttached(true);
      return packLimitsOf(hits, trimmed);
    },
    [retrieveFor, packLimitsOf],
  );

  // Start: projects, comparisons, index status, view memory, hint, and a Search hand-off.
  useEffect(() => {
    let live = true;
    const start = async () => {
      setBusy(true);
      setError(null);
      const handoff = takeHandoff();
      const handedHit = handoff != null && handoff.hits.length > 0 ? handoff.hits[0] : null;
      const selectThread = (projectId: number, threadId: number | null) => {
        setSelectedProjectId(projectId);
        if (threadId == null) return;
        setSelectedThreadId(threadId);
        setExpandedThreads(new Set([threadId]));
      };
      try {
        const list = await listProjects();
        if (!live) return;
        workStore.setProjects(list);
        const listed = (id: number | null | undefined) => id != null && list.some((project) => project.id === id);
        const routeProject = routeNumber(params.projectId);
        const routeThread = routeNumber(params.threadId);
        if (listed(routeProject)) {
          const handedHere = handedHit != null && handedHit.project_id === routeProject ? handedHit.thread_id : null;
          selectThread(routeProject!, routeThread ?? handedHere);
        } else if (handedHit != null && listed(handedHit.project_id)) {
          // A Search hand-off opens the hit's thread under the hit's own project, not the first one listed.
          selectThread(handedHit.project_id, handedHit.thread_id);
        } else if (list.length > 0) {
          setSelectedProjectId(list[0].id);
        }
      } catch (failure) {
        if (live) setError(errorText(failure));
      } finally {
        if (live) setBusy(false);
      }
      void reloadComparisons();
      void refreshIndexStatus();
      void load("evidence-sets", "evidence sets", listEvidenceSets(), setEvidenceSets);
      if (handoff != null && handoff.hits.length > 0 && live) takeOverHandoff(handoff.hits, handoff.query);
      // Runs cut off by an earlier reload or crash are finished, then the shown runs read again.
      const interrupted = await finishInterruptedRuns().catch(() => []);
      if (live && interrupted.length > 0) {
        void reloadRuns(shownThreadRef.current, null);
        void reloadComparisons();
      }
    };
    void start();
    return () => {
      live = false;
    };
    // Start runs once per visit.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- the chat turn -----------------------------------------------------------------------------
  const logTurn = useCallback((input: TurnLogInput) => logLabTurn(input), []);

  const reloadAfterTurn = useCallback(
    async (sessionId: number) => {
      if (selectedThreadId == null) return;
      const threadId = selectedThreadId;
      const shown = whileThreadShown(threadId);
      await Promise.all([
        load("messages", "the conversation", listSessionMessages(sessionId), setMessages, shown),
        load("sessions", "sessions", listSessions(threadId), setSessions, shown),
        load("runs", "runs", listRuns({ thread_id: threadId, limit: 100, offset: 0 }), setRuns, shown),
        reloadComparisons(),
        refreshIndexStatus(),
      ]);
    },
    [selectedThreadId, reloadComparisons, refreshIndexStatus, load, whileThreadShown],
  );

  /**
   * One chat turn; resolves when the turn is over, rejects when it failed (the composer then keeps its text).
   * `onLogged` runs once the message and its run are stored, before any model call.
   */
  const sendChatTurn = async (text: string, role: ComposerRole, primaryRoute: RouteRecord | null, onLogged?: () => void): Promise<void> => {
    if (text.trim() === "" || busyRef.current) return;
    setBusy(true);
    setError(null);
    try {
      if (selectedThreadId == null) throw new Error("Select a project thread before sending.");
      const threadId = selectedThreadId;
      const history = shownMessages;
      const { cleaned, hadPack } = stripContextPack(text);
      if (pendingContent !== "" && text.startsWith(pendingContent)) {
        setPendingContent("");
        setContextAttached(false);
      }
      let content = text;
      let retrievalRequest: RetrievalRequest | null = null;
      let retrievalResult: RetrievalResult | null = null;
      if (role === "user" && retrieval.enabled) {
        const { hits, request } = await retrieveFor(cleaned);
        if (hits.length > 0 && request != null) {
          retrievalRequest = request;
          retrievalResult = { hits, used_mode: retrieval.mode };
          if (retrieval.autoInsert && !hadPack) content = `${packLimitsOf(hits, cleaned, request.scope as ReturnType<typeof retrievalScopeOf>)}\n\n${text}`;
        }
      }
      const provider = primaryRoute?.provider != null ? (providers.find((entry) => entry.id === primaryRoute.provider) ?? null) : null;
      const model = (primaryRoute?.model ?? "").trim();
      if (provider != null && provider.capabilities?.local !== true && !allowRemote) {
        throw new Error("Remote model calls are blocked in Settings.");
      }
      const mode = primaryRoute?.mode ?? "offline";
      const callsModel = role === "user" && provider != null && model !== "" && mode !== "offline";
      const logged = await logTurn({
        threadId,
        projectId: selectedProjectId,
        role,
        content,
        memoryQuery: cleaned,
        sessionKind: "chat",
        sessionTitle: "Chat Session",
        sessionId: selectedSessionId,
        forceNewSession: newSessionOnNextSend,
        retrievalRequest,
        retrievalResult,
        mode,
        provider: primaryRoute?.provider ?? null,
        model: model !== "" ? model : null,
        limits,
        finishStatus: callsModel ? "running" : "succeeded",
      });
      setSelectedSessionId(logged.session_id);
      setNewSessionOnNextSend(false);
      onLogged?.();
      // The reloads of the logged turn run while the model is asked.
      const reloaded = reloadAfterTurn(logged.session_id);
      if (!callsModel || provider == null) {
        await reloaded;
        return;
      }

      const controller = new AbortController();
      abortRef.current = controller;
      try {
        await callModelForRun({
          runId: logged.run_id,
          sessionId: logged.session_id,
          provider,
          model,
          allowRemoteProviders: allowRemote,
          history,
          prompt: promptForModel(logged.contextPack, content, stripContextPack(content).cleaned),
          controller,
        });
        const shown = whileThreadShown(threadId);
        await Promise.all([
          load("messages", "the conversation", listSessionMessages(logged.session_id), setMessages, shown),
          load("runs", "runs", listRuns({ thread_id: threadId, limit: 100, offset: 0 }), setRuns, shown),
        ]);
      } catch (failure) {
        const runError = failure instanceof LoggedModelRunError ? failure : new LoggedModelRunError(errorText(failure), false);
        setError(runError.aborted ? runError.message : `Model call failed: ${runError.message}`);
        await load("runs", "runs", listRuns({ thread_id: threadId, limit: 100, offset: 0 }), setRuns, whileThreadShown(threadId));
      } finally {
        abortRef.current = null;
        await reloaded;
      }
    } catch (failure) {
      const message = errorText(failure);
      setError(message !== "" ? message : "Failed to send message");
      throw failure;
    } finally {
      setBusy(false);
    }
  };

  const stop = () => abortRef.current?.abort();

  // ---- message actions -----------------------------------------------------------------------------
  const regenerate = (messageId: number) => {
    if (busyRef.current) return;
    const index = messages.findIndex((message) => message.id === messageId);
    let source: Message | undefined;
    for (let i = index; i >= 0; i -= 1) {
      if (messages[i].role === "user") {
        source = messages[i];
        break;
      }
    }
    if (source == null) {
      setError("No user message found to regenerate from.");
      return;
    }
    const stripped = stripContextPack(source.content).cleaned;
    const content = stripped !== "" ? stripped : source.content;
    if (composerMode === "prompt-lab" && promptLabSendRef.current != null) {
      void promptLabSendRef.current(content).catch(() => undefined);
      return;
    }
    // In chat mode a regenerated turn goes to the composer's current route, as Send does.
    void sendChatTurn(content, "user", composerMode === "chat" ? route : null).catch(() => undefined);
  };

  const useAsContext = (messageId: number) => {
    const message = messages.find((entry) => entry.id === messageId);
    if (message == null) return;
    const block = messageContextBlock(message);
    setPendingContent((current) => (current !== "" ? `${current}\n\n${block}` : block));
    setContextAttached(true);
  };

  const attachContextPack = () => {
    if (lastHits == null || lastHits.length === 0) {
      setError("No retrieval results to attach. Perform a search first.");
      return;
    }
    setPendingContent(packLimitsOf(lastHits, lastQuery));
    setContextAttached(true);
  };

  const insertHits = (hits: readonly RetrievalHit[]) => {
    if (hits.length === 0) return;
    setPendingContent(packLimitsOf(hits, lastQuery));
  };

  const openSource = (hit: RetrievalHit) => {
    const project = projects.find((entry) => entry.id === hit.project_id);
    const base = project == null || project.origin === "manual" ? "/projects" : "/library";
    navigate(`${base}/${hit.project_id}/${hit.thread_id}?msg=${hit.message_id}`);
  };

  const openMemoryDialog = (kind: "proposal" | "save", messageId: number) => {
    const message = shownMessages.find((entry) => entry.id === messageId);
    if (message != null) setMemoryDialog({ kind, message, runId: provenance.get(messageId)?.run_id ?? null });
  };

  const openRun = (runId: number) => {
    setSelectedRunId(runId);
    setDrawer({ open: true, runId });
  };

  // ---- selection -----------------------------------------------------------------------------------
  const selectProject = (projectId: number) => {
    setSelectedProjectId(projectId);
    setSelectedThreadId(null);
    setSelectedSessionId(null);
    setSelectedRunId(null);
    setSelectedGroupId(null);
    setMobilePanel("work");
  };

  const toggleProjectRow = (project: Project) => {
    if (expandedProjects.has(project.id) && selectedProjectId === project.id) {
      setExpandedProjects((current) => {
        const next = new Set(current);
        next.delete(project.id);
        return next;
      });
      setSelectedThreadId(null);
      setSelectedSessionId(null);
      setSelectedRunId(null);
      return;
    }
    setExpandedProjects((current) => new Set(current).add(project.id));
    void loadThreadsOf(project.id);
    if (selectedProjectId !== project.id) selectProject(project.id);
  };

  const toggleThreadRow = (projectId: number, thread: Thread) => {
    if (selectedThreadId === thread.id && expandedThreads.has(thread.id)) {
      setExpandedThreads((current) => {
        const next = new Set(current);
        next.delete(thread.id);
        return next;
      });
      setSelectedSessionId(null);
      setSelectedRunId(null);
      return;
    }
    setExpandedThreads((current) => new Set(current).add(thread.id));
    if (selectedProjectId !== projectId) setSelectedProjectId(projectId);
    setSelectedThreadId(thread.id);
    setSelectedSessionId(null);
    setSelectedRunId(null);
    setSelectedGroupId(null);
    setMobilePanel("work");
  };

  const toggleSessionRow = (session: Session) => {
    if (expandedSessions.has(session.id) && selectedSessionId === session.id) {
      setExpandedSessions((current) => {
        const next = new Set(current);
        next.delete(session.id);
        return next;
      });
      setSelectedRunId(null);
      return;
    }
    setExpandedSessions((current) => new Set(current).add(session.id));
    setSelectedSessionId(session.id);
    setSelectedRunId(null);
    setSelectedGroupId(null);
  };

  const chooseView = (next: ButtonView) => {
    setView(next);
    setSelectedGroupId(null);
    if (next === "prompts") setComposerMode("prompt-lab");
    else if (next === "projects" || next === "context") setComposerMode("chat");
  };

  const selectGroup = (group: ComparisonGroup) => {
    setSelectedGroupId(group.id);
    if (group.sample_run_id != null) setSelectedRunId(group.sample_run_id);
  };

  const createNewThread = async (title: string) => {
    const project = newThreadFor;
    if (project == null || title.trim() === "" || creatingThread) return;
    setCreatingThread(true);
    try {
      const thread = await createThread(project.id, title.trim());
      await loadThreadsOf(project.id);
      setExpandedProjects((current) => new Set(current).add(project.id));
      setExpandedThreads((current) => new Set(current).add(thread.id));
      setSelectedProjectId(project.id);
      setSelectedThreadId(thread.id);
      setSelectedSessionId(null);
      setSelectedRunId(null);
      setView("projects");
      setNewThreadFor(null);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setCreatingThread(false);
    }
  };

  const changeTarget = (targetId: string) => {
    const provider = targetProvider(providers, targetId);
    setTarget({ targetId, model: targetId === OFFLINE_TARGET ? "baseline" : defaultModelOf(provider) });
  };

  const refreshProviders = () => {
    const fresh = loadProviders();
    setProviders(fresh);
    if (target.targetId !== OFFLINE_TARGET && !fresh.some((provider) => provider.id === target.targetId && provider.enabled)) {
      setTarget(initialTarget(fresh));
    }
  };

  const rebuild = async () => {
    setRebuilding(true);
    try {
      await rebuildIndex();
      await refreshIndexStatus();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRebuilding(false);
    }
  };

  // ---- what the other views receive -------------------------------------------------------------------
  const lab: LabPageContext = {
    projects,
    selectedProjectId,
    selectedThreadId,
    selectedSessionId,
    selectedRunId,
    selectedGroupId,
    newSessionOnNextSend,
    sessions: shownSessions,
    runs: shownRuns,
    messages: shownMessages,
    providers,
    settings,
    retrieval,
    chatRoute: route,
    busy,
    lastHits,
    lastQuery,
    pendingContent,
    scope,
    setBusy,
    setError,
    selectSession: setSelectedSessionId,
    selectRun: setSelectedRunId,
    clearComparison: () => setSelectedGroupId(null),
    clearNewSessionFlag: () => setNewSessionOnNextSend(false),
    openRun,
    retrieveForText: async (text) => (await retrieveFor(text)).hits,
    logTurn,
    reloadAfterTurn,
    reloadRuns: () => reloadRuns(),
    reloadComparisons,
    attachContextPack,
    setPendingContent,
    registerPromptLabSend: (send) => {
      promptLabSendRef.current = send;
    },
    contextAttached,
    packOfHits: (hits, query) => packLimitsOf(hits, query),
    selectGroup: setSelectedGroupId,
  };

  const selectedProject = projects.find((project) => project.id === selectedProjectId);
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
        remoteBlocked={remoteBlocked}
        targetLabel={label}
        pendingContent={pendingContent}
        onSend={(text, role, onLogged) => sendChatTurn(text, role, route, onLogged)}
        runContextQuery={runContextQuery}
        onSourcesCleared={() => {
          setPendingContent("");
          setContextAttached(false);
        }}
      />
    );

  // Main area, in order of precedence: a comparison, the Context Builder, the timeline, the chat panel.
  let main;
  if (selectedGroupId != null) {
    main = <ComparisonMount lab={lab} groupId={selectedGroupId} onBack={() => setSelectedGroupId(null)} onOpenRun={openRun} />;
  } else if (view === "context") {
    main = <ContextBuilder />;
  } else if (view === "timeline") {
    main = (
      <div className="flex flex-col gap-3">
        {hintShown ? (
          <div className="flex items-center gap-2 rounded-lg border border-blue-200 bg-blue-50 p-2 text-sm dark:border-blue-900 dark:bg-blue-950/40">
            <span>Timeline shows sessions, runs, proposals, and actions in one stream. Use filters and day groups to narrow quickly.</span>
            <Button
              variant="secondary"
              className="ml-auto"
              onClick={() => {
                writeLocalText(TIMELINE_HINT_KEY, "1");
                setHintShown(false);
              }}
            >
              Dismiss
            </Button>
          </div>
        ) : null}
        {selectedThreadId != null ? (
          <TimelineMount lab={lab} threadId={selectedThreadId} />
        ) : (
          <div className="m-auto text-center">
            <p className="font-medium">No thread selected for timeline view.</p>
            <p className="text-sm text-slate-500">Choose a thread in the left panel, or go to Proposal Inbox.</p>
            <Button className="mt-2" onClick={() => navigate("/proposals")}>
              Open Proposal Inbox
            </Button>
          </div>
        )}
      </div>
    );
  } else {
    main = (
      <ChatPanel
        providers={providers}
        target={target}
        targetLabel={label}
        remoteBlocked={remoteBlocked}
        onTargetChange={changeTarget}
        onModelChange={(model) => setTarget((current) => ({ ...current, model }))}
        onRefreshProviders={refreshProviders}
        retrieval={retrieval}
        onRetrievalChange={setRetrieval}
        indexStatus={indexStatus}
        rebuilding={rebuilding}
        onRebuild={() => void rebuild()}
        busy={busy}
        error={error}
        onStop={stop}
        lastHits={lastHits}
        lastQuery={lastQuery}
        sourcesShown={sourcesShown}
        onToggleSources={() => setSourcesShown((shown) => !shown)}
        onInsertHits={insertHits}
        onOpenSource={openSource}
        messages={shownMessages}
        provenance={provenance}
        onOpenRun={openRun}
        onRegenerate={regenerate}
        onCreateProposal={(id) => openMemoryDialog("proposal", id)}
        onSaveAsMemory={(id) => openMemoryDialog("save", id)}
        onUseAsContext={useAsContext}
        composerLabel={composerMode === "prompt-lab" ? "🧪 Prompt Lab" : "💬 Chat"}
        composerHeading={composerMode === "prompt-lab" ? "Prompt Lab Composer" : "Chat Composer"}
        composer={composer}
      />
    );
  }

  const headerButtons: Array<[string, () => void]> = [
    ["Chat", () => chooseView("projects")],
    ["Context", () => chooseView("context")],
    ["Prompt Lab", () => chooseView("prompts")],
    ["Runs", () => chooseView("timeline")],
  ];

  return (
    <div className="flex h-full min-h-0 flex-col md:flex-row" data-testid="lab-page" data-context-attached={contextAttached}>
      <div role="tablist" aria-label="Lab workspace panels" className="flex gap-1 border-b border-slate-200 p-2 md:hidden dark:border-slate-800">
        <button type="button" role="tab" aria-selected={mobilePanel === "navigate"} onClick={() => setMobilePanel("navigate")} className="flex-1 rounded px-2 py-1 text-sm">
          Navigate
        </button>
        <button type="button" role="tab" aria-selected={mobilePanel === "work"} onClick={() => setMobilePanel("work")} className="flex-1 rounded px-2 py-1 text-sm">
          Chat &amp; tools
        </button>
      </div>
      <div className={`${mobilePanel === "navigate" ? "flex" : "hidden"} min-h-0 md:flex`}>
        <LabNavigation
          collapsed={navCollapsed}
          onCollapsedChange={setNavCollapsed}
          view={view}
          onView={chooseView}
          projects={projects}
          threadsByProject={threadsByProject}
          expandedProjects={expandedProjects}
          expandedThreads={expandedThreads}
          expandedSessions={expandedSessions}
          selectedProjectId={selectedProjectId}
          selectedThreadId={selectedThreadId}
          selectedSessionId={selectedSessionId}
          selectedRunId={selectedRunId}
          selectedGroupId={selectedGroupId}
          selectedEvidenceSetId={selectedEvidenceSetId}
          sessions={shownSessions}
          runs={shownRuns}
          groups={groups}
          comparisonFilter={comparisonFilter}
          evidenceSets={evidenceSets}
          onToggleProject={toggleProjectRow}
          onToggleThread={toggleThreadRow}
          onToggleSession={toggleSessionRow}
          onSelectRun={(run) => setSelectedRunId(run.id)}
          onOpenRun={openRun}
          onNewThread={setNewThreadFor}
          onNewSession={() => {
            setNewSessionOnNextSend(true);
            setSelectedSessionId(null);
          }}
          onComparisonFilter={setComparisonFilter}
          onSelectGroup={selectGroup}
          onSelectEvidenceSet={setSelectedEvidenceSetId}
        />
      </div>
      <section className={`${mobilePanel === "work" ? "flex" : "hidden"} min-h-0 min-w-0 flex-1 flex-col gap-3 overflow-auto p-4 md:flex`} aria-label="Lab work area">
        <header className="flex flex-col gap-2 sm:flex-row sm:items-start sm:justify-between">
          <div className="min-w-0">
            <h1 className="text-xl font-semibold" data-testid="lab-title">
              {title}
            </h1>
            <p className="text-sm text-slate-600 dark:text-slate-300" data-testid="lab-location">
              {selectedProject?.name ?? "No project"} / {selectedThreadId != null ? `Thread #${selectedThreadId}` : "No thread"}
            </p>
            <p className="text-xs text-slate-500 dark:text-slate-400" data-testid="lab-scope">
              {context.contextSelection.allThreadsInScope.length} scope · {lastHits?.length ?? 0} hits · {selectedSessionId != null ? `Session #${selectedSessionId}` : "No session"}
            </p>
          </div>
          <div className="flex flex-wrap gap-1">
            {headerButtons.map(([text, action]) => (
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
            <button type="button" className="ml-auto" aria-label="Dismiss workflow notice" onClick={() => setNotice(null)}>
              <X className="h-4 w-4" aria-hidden="true" />
            </button>
          </div>
        ) : null}
        {[...new Set(loadErrors.values())].map((text) => (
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
          setSelectedSessionId(sessionId);
          setView("sessions");
          setDrawer({ open: false, runId: null });
        }}
      />
      <CreateMemoryProposalFromMessageModal
        isOpen={memoryDialog?.kind === "proposal"}
        message={memoryDialog?.kind === "proposal" ? memoryDialog.message : null}
        sourceRunId={memoryDialog?.runId ?? null}
        defaultScope={settings.memoryPolicy.defaultMemoryScope}
        selectedProjectId={selectedProjectId}
        selectedThreadId={selectedThreadId}
        onClose={() => setMemoryDialog(null)}
        onCreate={createProposal}
        onCreated={(id) => {
          setMemoryDialog(null);
          setNotice({ kind: "proposal", id, text: `Proposal #${id} created.` });
        }}
      />
      <SaveResponseAsMemoryModal
        isOpen={memoryDialog?.kind === "save"}
        message={memoryDialog?.kind === "save" ? memoryDialog.message : null}
        defaultScope={settings.memoryPolicy.defaultMemoryScope}
        selectedProjectId={selectedProjectId}
        selectedThreadId={selectedThreadId}
        onClose={() => setMemoryDialog(null)}
        onSave={createItem}
        onSaved={(id) => {
          setMemoryDialog(null);
          setNotice({ kind: "memory", id, text: `Memory #${id} saved.` });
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

