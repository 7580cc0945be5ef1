// The state and loading rules the Library and Projects pages share: the selection follows the route, the
// thread list follows the project, the messages follow the thread, and the first entries are chosen when the
// route names none.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router-dom";
import { routeNumber } from "../lib/routeNumber";
import * as work from "./workCommands";
import { createWorkActions, refreshProjectsQuietly } from "./workActions";
import { useWorkStore } from "./workStore";
import { isEditableProject, isManualThread, type Message, type Project, type Thread } from "../types/workTypes";
import { failureText } from "../lib/failureText";

export type WorkPageKind = "library" | "projects";

export interface Notice {
  id: number;
  text: string;
  link?: { label: string; to: string };
}


export function useWorkPage(kind: WorkPageKind) {
  const base = kind === "library" ? "/library" : "/projects";
  const navigate = useNavigate();
  const params = useParams();
  const [searchParams] = useSearchParams();
  const routeProjectId = routeNumber(params.projectId);
  const routeThreadId = routeNumber(params.threadId);
  const highlightMessageId = routeNumber(searchParams.get("msg"));

  const { projects: allProjects } = useWorkStore();
  // Until the first refresh has answered, an empty store means "not known yet", not "none".
  const [projectsAnswered, setProjectsAnswered] = useState(false);
  const projects = useMemo(
    () => allProjects.filter((project) => (kind === "library" ? !isEditableProject(project) : isEditableProject(project))),
    [allProjects, kind],
  );
  const editableProjects = useMemo(() => allProjects.filter(isEditableProject), [allProjects]);

  // What the route or the user chose; the first entries stand in when neither names one.
  const [chosenProjectId, setChosenProjectId] = useState<number | null>(routeProjectId);
  const [chosenThreadId, setChosenThreadId] = useState<number | null>(routeThreadId);
  const [seenRoute, setSeenRoute] = useState({ projectId: routeProjectId, threadId: routeThreadId });
  if (seenRoute.projectId !== routeProjectId || seenRoute.threadId !== routeThreadId) {
    setSeenRoute({ projectId: routeProjectId, threadId: routeThreadId });
    if (routeProjectId != null && routeProjectId !== seenRoute.projectId) {
      setChosenProjectId(routeProjectId);
      setChosenThreadId(routeThreadId);
    } else if (routeThreadId != null) {
      setChosenThreadId(routeThreadId);
    }
  }
  const [loadedThreads, setLoadedThreads] = useState<{ projectId: number | null; list: Thread[] }>({ projectId: null, list: [] });
  const [loadedMessages, setLoadedMessages] = useState<{ threadId: number | null; list: Message[] }>({ threadId: null, list: [] });
  const [isBusy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [annotationsRefreshKey, setAnnotationsRefreshKey] = useState(0);
  const [notice, setNoticeState] = useState<Notice | null>(null);
  const noticeSerial = useRef(0);
  const [panel, setPanel] = useState<"list" | "threads" | "content">(
    routeThreadId != null ? "content" : routeProjectId != null ? "threads" : "list",
  );

  // Lists keep the order of their commands (newest first), so the first entry is the newest.
  const selectedProjectId = chosenProjectId ?? (routeProjectId == null ? (projects[0]?.id ?? null) : null);
  const threads = useMemo(
    () => (selectedProjectId != null && loadedThreads.projectId === selectedProjectId ? loadedThreads.list : []),
    [loadedThreads, selectedProjectId],
  );
  const selectedThreadId =
    chosenThreadId ?? (routeThreadId == null && selectedProjectId != null ? (threads[0]?.id ?? null) : null);
  const messages = useMemo(
    () => (selectedThreadId != null && loadedMessages.threadId === selectedThreadId ? loadedMessages.list : []),
    [loadedMessages, selectedThreadId],
  );
  const isEditable = selectedThreadId != null && isManualThread(threads.find((thread) => thread.id === selectedThreadId));
  const projectsLoading = !projectsAnswered && allProjects.length === 0;
  const threadsLoading = selectedProjectId != null && loadedThreads.projectId !== selectedProjectId;
  const messagesLoading = selectedThreadId != null && loadedMessages.threadId !== selectedThreadId;
  // The thread view waits for every list it stands on before it may say "none".
  const contentLoading = projectsLoading || (threadsLoading && selectedThreadId == null) || messagesLoading;

  // An action's reload replaces only the list of the project or thread it was started on, and only while that
  // list is the one held: an answer arriving after the user moved on (Ask AI's reply, a slow edit) must not
  // take the place of the list now shown.
  // A reload of the thread list (not its first answer) reads the shown thread's messages again.
  const [threadReloads, setThreadReloads] = useState(0);
  const setThreads = useCallback(
    (list: Thread[]) => {
      setLoadedThreads((current) => (current.projectId === selectedProjectId ? { projectId: selectedProjectId, list } : current));
      setThreadReloads((count) => count + 1);
    },
    [selectedProjectId],
  );
  const setMessages = useCallback(
    (list: Message[]) =>
      setLoadedMessages((current) => (current.threadId === selectedThreadId ? { threadId: selectedThreadId, list } : current)),
    [selectedThreadId],
  );

  const showNotice = useCallback((text: string, link?: Notice["link"]) => {
    noticeSerial.current += 1;
    setNoticeState({ id: noticeSerial.current, text, link });
  }, []);
  const closeNotice = useCallback(() => setNoticeState(null), []);

  const refreshProjects = useCallback(() => refreshProjectsQuietly(), []);

  // On first show, the project list.
  useEffect(() => {
    let current = true;
    void refreshProjects().then(() => {
      if (current) setProjectsAnswered(true);
    });
    return () => {
      current = false;
    };
  }, [refreshProjects]);

  // The thread list follows the project.
  useEffect(() => {
    if (selectedProjectId == null) return;
    let current = true;
    work.listThreads(selectedProjectId).then(
      (list) => {
        if (!current) return;
        setLoadedThreads({ projectId: selectedProjectId, list });
        setError(null);
      },
      (failure) => {
        if (!current) return;
        console.error("Failed to load threads.", failure);
        setError("Failed to load threads.");
        setLoadedThreads({ projectId: selectedProjectId, list: [] });
      },
    );
    return () => {
      current = false;
    };
  }, [selectedProjectId]);

  // The messages follow the thread and a reloaded thread list; a highlighted message is brought to the middle
  // of the view. The first answer of the thread list asks nothing again: a thread opened by its address reads
  // its messages beside the list, once.
  useEffect(() => {
    if (selectedThreadId == null) return;
    let current = true;
    let scrollTimer: number | undefined;
    work.getThreadMessages(selectedThreadId).then(
      (list) => {
        if (!current) return;
        setLoadedMessages({ threadId: selectedThreadId, list });
        setError(null);
        if (highlightMessageId != null) {
          scrollTimer = window.setTimeout(() => {
            const message = document.getElementById(`message-${highlightMessageId}`);
            message?.scrollIntoView({ behavior: "smooth", block: "center" });
            message?.focus({ preventScroll: true });
          }, 100);
        }
      },
      (failure) => {
        if (!current) return;
        console.error("Failed to load messages.", failure);
        setError("Failed to load messages.");
        setLoadedMessages({ threadId: selectedThreadId, list: [] });
      },
    );
    return () => {
      current = false;
      if (scrollTimer !== undefined) window.clearTimeout(scrollTimer);
    };
  }, [selectedThreadId, threadReloads, highlightMessageId]);

  // A choice made on the page also moves the address, so the route never names a stale selection.
  const selectProject = useCallback(
    (id: number | null) => {
      setChosenProjectId(id);
      setChosenThreadId(null);
      if (id != null) setPanel("threads");
      if (id !== routeProjectId || routeThreadId != null) navigate(id == null ? base : `${base}/${id}`, { replace: true });
    },
    [base, navigate, routeProjectId, routeThreadId],
  );
  const selectThread = useCallback(
    (id: number | null) => {
      setChosenThreadId(id);
      if (id != null) setPanel("content");
      if (selectedProjectId != null && id !== routeThreadId) {
        navigate(id == null ? `${base}/${selectedProjectId}` : `${base}/${selectedProjectId}/${id}`, { replace: true });
      }
    },
    [base, navigate, routeThreadId, selectedProjectId],
  );

  const actions = createWorkActions({
    selectedProjectId,
    selectedThreadId,
    setBusy,
    setError,
    refreshProjects,
    selectProject,
    selectThread,
    setThreads,
    setMessages,
  });

  const selectedProject: Project | null = allProjects.find((project) => project.id === selectedProjectId) ?? null;
  const selectedThread = threads.find((thread) => thread.id === selectedThreadId) ?? null;

  async function reviewForMemory(thread: Thread): Promise<number | null> {
    setBusy(true);
    setError(null);
    try {
      const result = await work.reviewThreadMemory(thread.id);
      if (result.created_count === 0) {
        setError(`No clear memory candidates found in "${thread.title}".`);
        return 0;
      }
      showNotice(`Created ${result.created_count} memory proposal(s) from "${thread.title}".`, {
        label: "Go to Proposals",
        to: "/proposals",
      });
      return result.created_count;
    } catch (failure) {
      setError(failureText(failure, { messageOnly: true }));
      return null;
    } finally {
      setBusy(false);
    }
  }

  return {
    kind,
    base,
    navigate,
    projects,
    editableProjects,
    selectedProjectId,
    selectedProject,
    selectedThreadId,
    selectedThread,
    threads,
    setThreads,
    messages,
    setMessages,
    projectsLoading,
    threadsLoading,
    messagesLoading,
    contentLoading,
    isEditable,
    isBusy,
    setBusy,
    error,
    setError,
    highlightMessageId,
    annotationsRefreshKey,
    bumpAnnotations: () => setAnnotationsRefreshKey((value) => value + 1),
    notice,
    showNotice,
    closeNotice,
    panel,
    setPanel,
    refreshProjects,
    selectProject,
    selectThread,
    actions,
    reviewForMemory,
  };
}

export type WorkPage = ReturnType<typeof useWorkPage>;
