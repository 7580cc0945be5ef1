// Pieces both library pages lay out the same way: the three panels with their narrow-screen tabs, the notice
// at the bottom right and the dialogs that a row or a message opens.
import { useState, type ReactNode } from "react";
import { Link } from "react-router-dom";
import AnnotationModal, { type AnnotationDraft } from "./AnnotationModal";
import AddToCurationModal from "./AddToCurationModal";
import { createFragment } from "../lib/knowledgeCommands";
import CreateProposalModal, { type CreateProposalSeed } from "../memory/CreateProposalModal";
import { buildAnnotationAction, buildCreateProposalAction, buildMenuSeparator } from "../memory/actions";
import { createProposal } from "../lib/memoryCommands";
import BookmarkModal, { FRAGMENT_SAVE_FAILED, bookmarkDefaultTitle, type BookmarkFields } from "./BookmarkModal";
import type { Notice, WorkPage } from "./useWorkPage";
import type { Message, Project, Thread } from "../types/workTypes";

export interface PanelTab {
  id: "list" | "threads" | "content";
  label: string;
  value: string;
}

export function WorkPanels({
  page,
  tabsLabel,
  tabs,
  list,
  threads,
  content,
}: {
  page: WorkPage;
  tabsLabel: string;
  tabs: PanelTab[];
  list: ReactNode;
  threads: ReactNode;
  content: ReactNode;
}) {
  const visible = (id: PanelTab["id"]) => (page.panel === id ? "flex" : "hidden lg:flex");
  // A side list fills its panel and scrolls inside it, so a source of thousands of threads neither stretches
  // the page nor lays out rows nobody sees.
  const sideList = "[&>aside]:min-h-0 [&>aside]:flex-1";
  return (
    <div className="flex h-full min-h-0 flex-col gap-2">
      <div role="tablist" aria-label={tabsLabel} className="flex gap-1 lg:hidden">
        {tabs.map((tab) => (
          <button
            key={tab.id}
            type="button"
            role="tab"
            data-panel={tab.value}
            aria-selected={page.panel === tab.id}
            onClick={() => page.setPanel(tab.id)}
            className={`flex-1 rounded-md px-2 py-1 text-sm ${page.panel === tab.id ? "bg-blue-600 text-white" : "bg-slate-100 text-slate-700 dark:bg-slate-800 dark:text-slate-200"}`}
          >
            {tab.label}
          </button>
        ))}
      </div>
      <div className="flex min-h-0 flex-1 gap-3">
        <div className={`${visible("list")} min-h-0 w-full flex-col ${sideList} md:[&>aside]:w-full lg:w-52 lg:shrink-0 2xl:w-64`} data-testid="project-panel">
          {list}
        </div>
        <div className={`${visible("threads")} min-h-0 w-full flex-col ${sideList} md:[&>aside]:w-full lg:w-56 lg:shrink-0 2xl:w-72`} data-testid="thread-panel">
          {threads}
        </div>
        <div className={`${visible("content")} min-h-0 min-w-0 flex-1 flex-col rounded-xl border border-slate-200 p-3 dark:border-slate-800`}>
          {content}
        </div>
      </div>
    </div>
  );
}

export function NoticeToast({ notice, onClose }: { notice: Notice | null; onClose: () => void }) {
  if (!notice) return null;
  return (
    <div
      role="status"
      className="fixed bottom-4 right-4 z-40 flex max-w-md items-center gap-3 rounded-lg border border-emerald-200 bg-emerald-50 px-4 py-3 text-sm text-emerald-900 shadow-lg dark:border-emerald-900 dark:bg-emerald-950 dark:text-emerald-100"
    >
      <span>{notice.text}</span>
      {notice.link ? (
        <Link to={notice.link.to} className="font-medium underline">
          {notice.link.label}
        </Link>
      ) : null}
      <button type="button" aria-label="Close notice" onClick={onClose} className="ml-auto">
        ✕
      </button>
    </div>
  );
}

/** The dialogs opened from rows and messages, with what each needs to start. */
export function useWorkDialogs(page: WorkPage) {
  const [annotation, setAnnotation] = useState<AnnotationDraft | null>(null);
  const [curationMessage, setCurationMessage] = useState<Message | null>(null);
  const [bookmarkMessage, setBookmarkMessage] = useState<Message | null>(null);
  const [proposalSeed, setProposalSeed] = useState<CreateProposalSeed | null>(null);

  const openAnnotation = (targetType: string, targetId: number, defaultTitle: string) =>
    setAnnotation({ targetType, targetId, defaultTitle, kind: "annotation" });

  function projectRowActions(project: Project) {
    return [
      buildAnnotationAction(project, "project", {
        openModal: (target) => openAnnotation("project", target.id, "Project Annotation"),
      }),
      buildCreateProposalAction(project, "project", {
        openModal: setProposalSeed,
        payload: {
          kind: "project_localized_analysis",
          target_project_id: project.id,
          target_project_name: project.name,
          requested_actions: ["project_summary", "topic_clustering", "cross_thread_links"],
        },
      }),
    ];
  }

  function threadProposalAction(thread: Thread) {
    return buildCreateProposalAction(thread, "thread", {
      openModal: setProposalSeed,
      payload: {
        kind: "thread_localized_analysis",
        target_thread_id: thread.id,
        target_project_id: page.selectedProjectId,
        target_thread_title: thread.title,
        requested_actions: ["thread_summary", "entity_extraction", "reference_link_suggestions"],
      },
    });
  }

  function threadAnnotationAction(thread: Thread) {
    return buildAnnotationAction(thread, "thread", {
      openModal: (target) => openAnnotation("thread", target.id, "Thread Annotation"),
    });
  }

  async function saveFragment(fields: BookmarkFields) {
    if (page.selectedProjectId == null || page.selectedThreadId == null || !bookmarkMessage) return;
    try {
      await createFragment({
        projectId: page.selectedProjectId,
        threadId: page.selectedThreadId,
        messageId: bookmarkMessage.id,
        title: fields.title,
        note: fields.note === "" ? null : fields.note,
        tags: fields.tags === "" ? null : fields.tags,
      });
    } catch (failure) {
      page.setError(FRAGMENT_SAVE_FAILED);
      throw failure;
    }
  }

  const dialogs = (
    <>
      <AnnotationModal
        isOpen={annotation != null}
        draft={annotation}
        onClose={() => setAnnotation(null)}
        onSaved={() => page.bumpAnnotations()}
      />
      <AddToCurationModal isOpen={curationMessage != null} messageId={curationMessage?.id ?? null} onClose={() => setCurationMessage(null)} />
      <BookmarkModal
        isOpen={bookmarkMessage != null}
        defaultTitle={bookmarkDefaultTitle(bookmarkMessage?.content ?? "")}
        onClose={() => setBookmarkMessage(null)}
        onSave={saveFragment}
      />
      <CreateProposalModal
        isOpen={proposalSeed != null}
        seed={proposalSeed}
        onClose={() => setProposalSeed(null)}
        onCreate={createProposal}
        onCreated={(id) => {
          setProposalSeed(null);
          page.showNotice(`Proposal #${id} created successfully.`);
        }}
      />
    </>
  );

  return {
    dialogs,
    openAnnotation,
    openCuration: setCurationMessage,
    openBookmark: setBookmarkMessage,
    projectRowActions,
    threadProposalAction,
    threadAnnotationAction,
    separator: buildMenuSeparator,
  };
}
