// The state and loading rules the Library and Projects pages share: the selection follows the route, the
// thread list follows the project, the messages follow the thread, and the first entries are chosen when the
// route names none.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router-dom";
import * as work from "./workCommands";
import { createWorkActions, refreshProjectsQuietly } from "./workActions";
import { useWorkStore } from "./workStore";
import { isEditableProject, isManualThread, type Message, type Project, type Thread } from "./workTypes";

export type WorkPageKind = "library" | "projects";

export interface Notice {
  id: number;
  text: string;
  link?: { label: string; to: string };
}

function routeNumber(text: string | undefined | null): number | null {
  if (text == null || text === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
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
  const projects = useMemo(
    () => allProjects.filter((project) => (kind === "library" ? !isEditableProject(project) : isEditableProject(project))),
    [allProjects, kind],
  );
  const editableProjects = useMemo(() => allProjects.filter(isEditableProject), [allProjects]);

  const [selectedProjectId, setSelectedProjectId] = useState<number | null>(routeProjectId);
  const [selectedThreadId, setSelectedThreadId] = useState<number | null>(routeThreadId);
  const [threads, setThreads] = useState<Thread[]>([]);
  const [messages, setMessages] = useState<Message[]>([]);
  const [isEditable, setIsEditable] = useState(false);
  const [isBusy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [annotationsRefreshKey, setAnnotationsRefreshKey] = useState(0);
  const [notice, setNoticeState] = useState<Notice | null>(null);
  const noticeSerial = useRef(0);
  const [panel, setPanel] = useState<"list" | "threads" | "content">(
    routeThreadId != null ? "content" : routeProjectId != null ? "threads" : "list",
  );

  const showNotice = useCallback((text: string, link?: Notice["link"]) => {
    noticeSerial.current += 1;
    setNoticeState({ id: noticeSerial.current, text, link });
  }, []);
  const closeNotice = useCallback(() => setNoticeState(null), []);

  const refreshProjects = useCallback(() => refreshProjectsQuietly(), []);

  // 1. On first show, the project list.
  useEffect(() => {
    void refreshProjects();
  }, [refreshProjects]);

  // 2. The route's ids become the selection whenever they change.
  useEffect(() => {
    if (routeProjectId != null) setSelectedProjectId(routeProjectId);
  }, [routeProjectId]);
  useEffect(() => {
    if (routeThreadId != null) setSelectedThreadId(routeThreadId);
  }, [routeThreadId]);

  // 3. The thread list follows the project.
  useEffect(() => {
    if (selectedProjectId == null) {
      setThreads([]);
      setSelectedThreadId(null);
      setMessages([]);
      return;
    }
    let current = true;
    work.listThreads(selectedProjectId).then(
      (list) => {
        if (!current) return;
        setThreads(list);
        setError(null);
      },
      (failure) => {
        if (!current) return;
        console.error("Failed to load threads.", failure);
        setError("Failed to load threads.");
        setThreads([]);
      },
    );
    return () => {
      current = false;
    };
  }, [selectedProjectId]);

  // 4. The messages follow the thread; a highlighted message is brought to the middle of the view.
  useEffect(() => {
    if (selectedThreadId == null) {
      setMessages([]);
      setIsEditable(false);
      return;
    }
    let current = true;
    let scrollTimer: number | undefined;
    work.getThreadMessages(selectedThreadId).then(
      (list) => {
        if (!current) return;
        setMessages(list);
        setError(null);
        setIsEditable(isManualThread(threads.find((thread) => thread.id === selectedThreadId)));
        if (highlightMessageId != null) {
          scrollTimer = window.setTimeout(() => {
            document.getElementById(`message-${highlightMessageId}`)?.scrollIntoView({ behavior: "smooth", block: "center" });
          }, 100);
        }
      },
      (failure) => {
        if (!current) return;
        console.error("Failed to load messages.", failure);
        setError("Failed to load messages.");
        setMessages([]);
      },
    );
    return () => {
      current = false;
      if (scrollTimer !== undefined) window.clearTimeout(scrollTimer);
    };
  }, [selectedThreadId, threads, highlightMessageId]);

  // 5. The first project and thread when the route names none (lists are newest first).
  useEffect(() => {
    if (selectedProjectId == null && projects.length > 0 && routeProjectId == null) setSelectedProjectId(projects[0].id);
  }, [selectedProjectId, projects, routeProjectId]);
  useEffect(() => {
    if (selectedThreadId == null && threads.length > 0 && routeThreadId == null && selectedProjectId != null) {
      setSelectedThreadId(threads[0].id);
    }
  }, [selectedThreadId, threads, routeThreadId, selectedProjectId]);

  // A choice made on the page also moves the address, so the route never names a stale selection.
  const selectProject = useCallback(
    (id: number | null) => {
      setSelectedProjectId(id);
      setSelectedThreadId(null);
      setMessages([]);
      if (id != null) setPanel("threads");
      if (id !== routeProjectId || routeThreadId != null) navigate(id == null ? base : `${base}/${id}`, { replace: true });
    },
    [base, navigate, routeProjectId, routeThreadId],
  );
  const selectThread = useCallback(
    (id: number | null) => {
      setSelectedThreadId(id);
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
      setError(failure instanceof Error ? failure.message : String(failure));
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
