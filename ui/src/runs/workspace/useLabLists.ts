// The lists the Lab shows for its selection: the threads of each expanded project, the sessions and runs of the
// selected thread, its conversation, the comparison groups and the evidence sets. Each load goes through the
// list loads, so a late answer updates only what is still shown and a failure stays shown until that list loads.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type Dispatch } from "react";
import { getThreadMessages, listSessionMessages, listSessions, listThreads } from "../../work/workCommands";
import type { Message, Session, Thread } from "../../types/workTypes";
import { listEvidenceSets } from "../knowledgeCalls";
import type { EvidenceSetRow } from "../LabNavigation";
import { getRun, listComparisons, listRuns, type ComparisonGroup, type ModelRun } from "../../lib/runCommands";
import type { SelectionAction } from "./labSelection";
import { useListLoads } from "./useListLoads";

/** How many runs of a thread the Lab lists. */
export const THREAD_RUNS_LIMIT = 100;

/**
 * A list of runs as `list_runs` orders it (newest `created_at` first, then the higher id), with `run` in place of
 * its earlier row or added where it belongs, cut to `limit` runs, as that read would answer after the change.
 */
export function withRun(list: readonly ModelRun[], run: ModelRun, limit = THREAD_RUNS_LIMIT): ModelRun[] {
  const others = list.filter((listed) => listed.id !== run.id);
  const before = (a: ModelRun, b: ModelRun) => a.created_at > b.created_at || (a.created_at === b.created_at && a.id > b.id);
  const at = others.findIndex((listed) => before(run, listed));
  const next = at < 0 ? [...others, run] : [...others.slice(0, at), run, ...others.slice(at)];
  return next.slice(0, limit);
}

export interface LabListsSelection {
  projectId: number | null;
  threadId: number | null;
  sessionId: number | null;
}

export function useLabLists(selection: LabListsSelection, dispatch: Dispatch<SelectionAction>) {
  const { projectId, threadId, sessionId } = selection;
  const { errors, load, settled } = useListLoads();
  const [threadsByProject, setThreadsByProject] = useState<Map<number, Thread[]>>(new Map());
  const [sessions, setSessions] = useState<Session[]>([]);
  const [runs, setRuns] = useState<ModelRun[]>([]);
  const [groups, setGroups] = useState<ComparisonGroup[]>([]);
  const [messages, setMessages] = useState<Message[]>([]);
  const [evidenceSets, setEvidenceSets] = useState<EvidenceSetRow[]>([]);

  // Declared before the loads, so each load's "still shown" test reads the thread of the render that asked.
  const shownThreadRef = useRef<number | null>(null);
  useLayoutEffect(() => {
    shownThreadRef.current = threadId;
  }, [threadId]);
  const whileThreadShown = useCallback((id: number) => () => shownThreadRef.current === id, []);
  const shownSessionRef = useRef<number | null>(null);
  useLayoutEffect(() => {
    shownSessionRef.current = sessionId;
  }, [sessionId]);

  const reloadComparisons = useCallback(async () => {
    await load("comparisons", "comparison groups", listComparisons({ project_id: null, thread_id: null, limit: 30, offset: 0 }), setGroups);
  }, [load]);

  const loadThreadsOf = useCallback(
    async (id: number) => {
      await load(`threads:${id}`, "threads", listThreads(id), (threads) => setThreadsByProject((current) => new Map(current).set(id, threads)));
    },
    [load],
  );

  const reloadEvidenceSets = useCallback(async () => {
    await load("evidence-sets", "evidence sets", listEvidenceSets(), setEvidenceSets);
  }, [load]);

  // Which read the runs shown came from: a thread's whole list, or the runs of one of its sessions.
  const shownRunsRef = useRef<{ threadId: number; wholeThread: boolean } | null>(null);
  /** Shows the runs read for a thread, or for one of its sessions, and notes which read they came from. */
  const showRunsOf = useCallback(
    (id: number, wholeThread: boolean) => (list: ModelRun[]) => {
      shownRunsRef.current = { threadId: id, wholeThread };
      setRuns(list);
    },
    [],
  );

  /** The runs of a thread (all its sessions); shown while that thread is. */
  const reloadThreadRuns = useCallback(
    async (id: number) => {
      await load("runs", "runs", listRuns({ thread_id: id, limit: THREAD_RUNS_LIMIT, offset: 0 }), showRunsOf(id, true), whileThreadShown(id));
    },
    [load, showRunsOf, whileThreadShown],
  );

  /**
   * The runs of a thread after the page stored or finished one of them: when the list shown is that thread's
   * whole list, as its newest read showed it, only that run is read and put in its place; otherwise the whole
   * list is read.
   */
  const refreshThreadRun = useCallback(
    async (id: number, runId: number) => {
      const listed = await settled("runs");
      const shown = shownRunsRef.current;
      if (!listed || shown == null || shown.threadId !== id || !shown.wholeThread) {
        await reloadThreadRuns(id);
        return;
      }
      const show = (run: ModelRun | null) => setRuns((current) => (run != null ? withRun(current, run) : current.filter((listed) => listed.id !== runId)));
      await load("runs", "runs", getRun(runId), show, whileThreadShown(id));
    },
    [settled, load, reloadThreadRuns, whileThreadShown],
  );

  /** The conversation of a session of a thread; shown while that thread is. */
  const reloadSessionMessages = useCallback(
    async (id: number, session: number) => {
      await load("messages", "the conversation", listSessionMessages(session), setMessages, whileThreadShown(id));
    },
    [load, whileThreadShown],
  );

  /**
   * A message the page has just stored, added to the shown conversation of its session once `shownIf` resolves
   * true: the conversation need not be read again for it. The loads of the conversation already under way answer
   * first (they hold what came before it); when the newest of them did not show its answer, the conversation is
   * read instead.
   */
  const addStoredMessage = useCallback(
    async (id: number, session: number, message: Message, shownIf: Promise<boolean>) => {
      const [show, listed] = await Promise.all([shownIf, settled("messages")]);
      if (!show || shownThreadRef.current !== id || shownSessionRef.current !== session) return;
      if (!listed) {
        await reloadSessionMessages(id, session);
        return;
      }
      setMessages((current) => (current.some((shown) => shown.id === message.id) ? current : [...current, message]));
    },
    [settled, reloadSessionMessages],
  );

  const reloadRuns = useCallback(async () => {
    if (threadId == null) return;
    const runs = listRuns({ thread_id: threadId, session_id: sessionId, limit: THREAD_RUNS_LIMIT, offset: 0 });
    await load("runs", "runs", runs, showRunsOf(threadId, sessionId == null), whileThreadShown(threadId));
  }, [threadId, sessionId, load, showRunsOf, whileThreadShown]);

  /** The sessions of a thread; shown while that thread is. */
  const reloadSessions = useCallback(
    async (id: number) => {
      await load("sessions", "sessions", listSessions(id), setSessions, whileThreadShown(id));
    },
    [load, whileThreadShown],
  );

  /** After a logged turn: the session's conversation, the thread's sessions and runs, and the comparison groups. */
  const reloadAfterTurn = useCallback(
    async (session: number) => {
      if (threadId == null) return;
      await Promise.all([reloadSessionMessages(threadId, session), reloadSessions(threadId), reloadThreadRuns(threadId), reloadComparisons()]);
    },
    [threadId, reloadSessionMessages, reloadSessions, reloadThreadRuns, reloadComparisons],
  );

  // The selected project is expanded and its threads loaded whenever it changes.
  useEffect(() => {
    if (projectId == null) return;
    void loadThreadsOf(projectId).then(() => dispatch({ type: "expandProject", projectId }));
  }, [projectId, loadThreadsOf, dispatch]);

  // Thread changed: its sessions, the runs of the whole thread (a selected session or run not among them is
  // cleared) and the comparison groups.
  useEffect(() => {
    if (threadId == null) return;
    const shown = whileThreadShown(threadId);
    void load("sessions", "sessions", listSessions(threadId), (list) => {
      setSessions(list);
      dispatch({ type: "keepListed", sessionIds: list.map((session) => session.id) });
    }, shown);
    void load("thread-runs", "runs", listRuns({ thread_id: threadId, limit: THREAD_RUNS_LIMIT, offset: 0 }), (list) => dispatch({ type: "keepListed", runIds: list.map((run) => run.id) }), shown);
    void reloadComparisons();
  }, [threadId, load, whileThreadShown, reloadComparisons, dispatch]);

  // Thread or session changed: the runs of that pair and the conversation.
  useEffect(() => {
    if (threadId == null) return;
    void reloadRuns();
    const conversation = sessionId != null ? listSessionMessages(sessionId) : getThreadMessages(threadId);
    void load("messages", "the conversation", conversation, setMessages, whileThreadShown(threadId));
  }, [threadId, sessionId, load, reloadRuns, whileThreadShown]);

  // Without a thread nothing of a thread is shown.
  const shownSessions = useMemo(() => (threadId != null ? sessions : []), [threadId, sessions]);
  const shownRuns = useMemo(() => (threadId != null ? runs : []), [threadId, runs]);
  const shownMessages = useMemo(() => (threadId != null ? messages : []), [threadId, messages]);

  return {
    errors,
    threadsByProject,
    sessions: shownSessions,
    runs: shownRuns,
    messages: shownMessages,
    groups,
    evidenceSets,
    loadThreadsOf,
    reloadComparisons,
    reloadEvidenceSets,
    reloadRuns,
    reloadThreadRuns,
    refreshThreadRun,
    reloadSessionMessages,
    addStoredMessage,
    reloadSessions,
    reloadAfterTurn,
    /** The thread whose lists are shown now (as the latest render saw it). */
    shownThread: () => shownThreadRef.current,
  };
}

export type LabLists = ReturnType<typeof useLabLists>;
