// The lists the Lab shows for its selection: the threads of each expanded project, the sessions and runs of the
// selected thread, its conversation, the comparison groups and the evidence sets. Each load goes through the
// list loads, so a late answer updates only what is still shown and a failure stays shown until that list loads.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type Dispatch } from "react";
import { getThreadMessages, listSessionMessages, listSessions, listThreads } from "../../work/workCommands";
import type { Message, Session, Thread } from "../../work/workTypes";
import { listEvidenceSets } from "../knowledgeCalls";
import type { EvidenceSetRow } from "../LabNavigation";
import { listComparisons, listRuns, type ComparisonGroup, type ModelRun } from "../runCommands";
import type { SelectionAction } from "./labSelection";
import { useListLoads } from "./useListLoads";

export interface LabListsSelection {
  projectId: number | null;
  threadId: number | null;
  sessionId: number | null;
}

export function useLabLists(selection: LabListsSelection, dispatch: Dispatch<SelectionAction>) {
  const { projectId, threadId, sessionId } = selection;
  const { errors, load } = useListLoads();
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

  /** The runs of a thread (all its sessions); shown while that thread is. */
  const reloadThreadRuns = useCallback(
    async (id: number) => {
      await load("runs", "runs", listRuns({ thread_id: id, limit: 100, offset: 0 }), setRuns, whileThreadShown(id));
    },
    [load, whileThreadShown],
  );

  /**
   * The conversation of a session of a thread; shown while that thread is and, when `shownIf` is given, only once
   * it has resolved true (the conversation is read beside a write that decides whether it is shown).
   */
  const reloadSessionMessages = useCallback(
    async (id: number, session: number, shownIf?: Promise<boolean>) => {
      const shown = whileThreadShown(id);
      if (shownIf == null) {
        await load("messages", "the conversation", listSessionMessages(session), setMessages, shown);
        return;
      }
      let wanted = false;
      const request = Promise.all([listSessionMessages(session), shownIf]).then(([list, show]) => {
        wanted = show;
        return list;
      });
      await load("messages", "the conversation", request, setMessages, () => wanted && shown());
    },
    [load, whileThreadShown],
  );

  const reloadRuns = useCallback(async () => {
    if (threadId == null) return;
    await load("runs", "runs", listRuns({ thread_id: threadId, session_id: sessionId, limit: 100, offset: 0 }), setRuns, whileThreadShown(threadId));
  }, [threadId, sessionId, load, whileThreadShown]);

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
    void load("thread-runs", "runs", listRuns({ thread_id: threadId, limit: 100, offset: 0 }), (list) => dispatch({ type: "keepListed", runIds: list.map((run) => run.id) }), shown);
    void reloadComparisons();
  }, [threadId, load, whileThreadShown, reloadComparisons, dispatch]);

  // Thread or session changed: the runs of that pair and the conversation.
  useEffect(() => {
    if (threadId == null) return;
    const shown = whileThreadShown(threadId);
    void load("runs", "runs", listRuns({ thread_id: threadId, session_id: sessionId, limit: 100, offset: 0 }), setRuns, shown);
    const conversation = sessionId != null ? listSessionMessages(sessionId) : getThreadMessages(threadId);
    void load("messages", "the conversation", conversation, setMessages, shown);
  }, [threadId, sessionId, load, whileThreadShown]);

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
    reloadSessionMessages,
    reloadSessions,
    reloadAfterTurn,
    /** The thread whose lists are shown now (as the latest render saw it). */
    shownThread: () => shownThreadRef.current,
  };
}

export type LabLists = ReturnType<typeof useLabLists>;
