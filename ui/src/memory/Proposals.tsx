// The proposal inbox: the capsule's memory proposals with filters, one proposal's payload, lineage and audit trail,
// and review, apply and revert one at a time or in bulk. Every write is followed by a reload of the list and of the
// selected proposal's actions; the page keeps nothing beyond what it last loaded.
import { useState } from "react";
import { useNavigate } from "react-router-dom";
import { Inbox } from "lucide-react";
import Button from "../components/Button";
import CollapsibleRegion from "../components/CollapsibleRegion";
import PageHeader from "../components/PageHeader";
import StatusBanner from "../components/StatusBanner";
import { readLocalText, writeLocalText } from "../lib/storage";
import ImproveLifecycle from "../lifecycle/ImproveLifecycle";
import CreateProposalModal, { type CreateProposalSeed } from "./CreateProposalModal";
import { createProposal } from "../lib/memoryCommands";
import ProposalConfirmation from "./ProposalConfirmation";
import ProposalDetail from "./ProposalDetail";
import ProposalQueue from "./ProposalQueue";
import { BULK_HINT_KEY, ONBOARDING_HINT_KEY, TOP_CONTROLS_KEY, planBulkOperation } from "./proposalInbox";
import { useProposals, type BulkResult, type Toast } from "./useProposals";

const CREATE_SEED: CreateProposalSeed = {
  targetScope: "thread",
  targetId: 0,
  targetName: "",
  sourceRunId: null,
  defaultProposalType: "summary",
  payload: { kind: "manual_proposal", requested_actions: ["extract_summary", "normalize_metadata", "link_related_context"] },
};

function hintShown(key: string): boolean {
  return readLocalText(key) !== "1";
}

export default function Proposals() {
  const navigate = useNavigate();
  const inbox = useProposals();
  const { proposals, listAnswered, listLoading, filtersActive, counts, ticked, selectedId, lineage, busy, error, pending, setPending } = inbox;
  const [expandedActions, setExpandedActions] = useState<ReadonlySet<number>>(new Set());
  const [filterPanelOpen, setFilterPanelOpen] = useState(false);
  const [onboardingHint, setOnboardingHint] = useState(() => hintShown(ONBOARDING_HINT_KEY));
  const [bulkHint, setBulkHint] = useState(() => hintShown(BULK_HINT_KEY));
  const [createOpen, setCreateOpen] = useState(false);

  const dismissHint = (key: string, hide: () => void) => {
    writeLocalText(key, "1");
    hide();
  };

  // Counts are claimed only once a list has answered: before that, or after a failed first load, they would read 0.
  const summary = listAnswered ? `${counts.pending} pending · ${counts.accepted} accepted · ${counts.applied} applied` : listLoading ? "Loading..." : "";
  const filtersButtonHighlighted = filterPanelOpen || filtersActive;

  return (
    <div className="flex flex-col gap-4 p-4 sm:p-6">
      <CollapsibleRegion storageKey={TOP_CONTROLS_KEY} title="Proposal controls" summary={summary}>
        <div className="flex flex-col gap-3">
          <PageHeader
            icon={Inbox}
            title="Proposal Inbox"
            meta={
              !listAnswered ? null : (
              <span className="flex flex-wrap gap-1 text-xs">
                <span className="rounded-full bg-amber-100 px-2 py-0.5 text-amber-900 dark:bg-amber-950/60 dark:text-amber-200">
                  {counts.pending} pending
                </span>
                <span className="rounded-full bg-green-100 px-2 py-0.5 text-green-900 dark:bg-green-950/60 dark:text-green-200">
                  {counts.accepted} accepted
                </span>
                <span className="rounded-full bg-blue-100 px-2 py-0.5 text-blue-900 dark:bg-blue-950/60 dark:text-blue-200">
                  {counts.applied} applied
                </span>
              </span>
              )
            }
            description="Review-first memory changes with provenance and explicit apply."
            actions={
              <>
                <Button
                  variant="secondary"
                  aria-pressed={filterPanelOpen}
                  onClick={() => setFilterPanelOpen((open) => !open)}
                  className={filtersButtonHighlighted ? "ring-2 ring-blue-500" : ""}
                >
                  {filtersActive ? "Filters active" : "Filters"}
                </Button>
                <Button onClick={() => setCreateOpen(true)}>Create</Button>
              </>
            }
          />
          <ImproveLifecycle refreshKey={`${counts.pending}:${counts.applied}`} />
        </div>
      </CollapsibleRegion>

      {onboardingHint ? (
        <StatusBanner tone="info">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span>
              Start by selecting a proposal, then use Accept/Reject/Apply. Use bulk actions when you need to process many
              items together.
            </span>
            <Button variant="secondary" onClick={() => dismissHint(ONBOARDING_HINT_KEY, () => setOnboardingHint(false))}>
              Dismiss
            </Button>
          </div>
        </StatusBanner>
      ) : null}

      {error ? (
        <StatusBanner tone="error">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span className="break-words">{error}</span>
            {!listAnswered && !listLoading ? (
              <Button variant="secondary" onClick={() => void inbox.retryFirstLoad()}>
                Retry
              </Button>
            ) : null}
          </div>
        </StatusBanner>
      ) : null}

      <div className="grid gap-4 lg:grid-cols-[minmax(280px,360px)_minmax(0,1fr)]">
        <ProposalQueue
          proposals={proposals}
          listAnswered={listAnswered}
          listLoading={listLoading}
          actors={inbox.actors}
          filters={inbox.filters}
          onFiltersChange={inbox.setFilters}
          filterPanelOpen={filterPanelOpen}
          filtersActive={filtersActive}
          ticked={ticked}
          onTickedChange={inbox.setTicked}
          selectedId={selectedId}
          onSelect={inbox.select}
          previewId={inbox.previewId}
          onPreviewChange={inbox.setPreviewId}
          busy={busy}
          bulkHint={bulkHint}
          onDismissBulkHint={() => dismissHint(BULK_HINT_KEY, () => setBulkHint(false))}
          onBulk={(operation) => setPending({ kind: "bulk", operation })}
          onCreate={() => setCreateOpen(true)}
          focusRequest={inbox.queueFocus}
        />
        <ProposalDetail
          proposal={inbox.selected}
          actions={inbox.actions}
          lineage={lineage}
          busy={busy}
          expandedActions={expandedActions}
          onToggleAction={(actionId) =>
            setExpandedActions((current) => {
              const next = new Set(current);
              if (!next.delete(actionId)) next.add(actionId);
              return next;
            })
          }
          onReview={(proposal, status) => void inbox.review(proposal, status)}
          onApply={(proposal) => setPending({ kind: "single", operation: "apply", proposalId: proposal.id })}
          onRevert={(proposal) => setPending({ kind: "single", operation: "revert_apply", proposalId: proposal.id })}
          onInspectMemory={() => navigate("/memory")}
        />
      </div>

      <ProposalConfirmation
        pending={pending}
        proposal={pending?.kind === "single" ? (proposals.find((p) => p.id === pending.proposalId) ?? null) : null}
        lineage={lineage}
        bulkPlan={pending?.kind === "bulk" ? planBulkOperation(pending.operation, proposals, ticked) : null}
        tickedCount={ticked.size}
        busy={busy}
        onCancel={() => setPending(null)}
        onConfirm={inbox.confirmPending}
      />

      <CreateProposalModal
        isOpen={createOpen}
        seed={CREATE_SEED}
        onClose={() => setCreateOpen(false)}
        onCreate={createProposal}
        onCreated={(proposalId) => void inbox.onCreated(proposalId)}
      />

      <ProposalNotices
        toast={inbox.toast}
        bulkResult={inbox.bulkResult}
        onOpenProposal={inbox.select}
        onOpenMemory={() => navigate("/memory")}
        onDismissToast={inbox.dismissToast}
        onDismissBulkResult={inbox.dismissBulkResult}
      />
    </div>
  );
}

/** The notices in the corner: a bulk action's outcome with what it skipped, and the last single write's toast. */
function ProposalNotices({
  toast,
  bulkResult,
  onOpenProposal,
  onOpenMemory,
  onDismissToast,
  onDismissBulkResult,
}: {
  toast: Toast | null;
  bulkResult: BulkResult | null;
  onOpenProposal: (proposalId: number) => void;
  onOpenMemory: () => void;
  onDismissToast: () => void;
  onDismissBulkResult: () => void;
}) {
  if (!toast && !bulkResult) return null;
  return (
    <div className="fixed right-4 bottom-4 z-40 flex w-80 max-w-[calc(100vw-2rem)] flex-col gap-2">
      {bulkResult ? (
        <div
          role="status"
          className="rounded-lg border border-slate-200 bg-white p-3 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900"
        >
          <p className="font-medium">{bulkResult.message}</p>
          {bulkResult.details.length > 0 ? (
            <ul className="mt-1 max-h-32 overflow-y-auto text-xs text-slate-600 dark:text-slate-300">
              {bulkResult.details.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          ) : null}
          <div className="mt-2 flex justify-end">
            <Button variant="secondary" onClick={onDismissBulkResult}>
              Dismiss
            </Button>
          </div>
        </div>
      ) : null}
      {toast ? (
        <div
          role="status"
          className="flex items-center gap-2 rounded-lg border border-slate-200 bg-white p-3 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900"
        >
          <span className="min-w-0 flex-1">{toast.message}</span>
          {toast.open.kind === "proposal" ? (
            <Button
              variant="secondary"
              onClick={() => {
                if (toast.open.kind === "proposal") onOpenProposal(toast.open.id);
              }}
            >
              Open
            </Button>
          ) : (
            <Button variant="secondary" onClick={onOpenMemory}>
              Open Memory
            </Button>
          )}
          <button
            type="button"
            aria-label="Close notice"
            onClick={onDismissToast}
            className="rounded px-1 text-slate-500 hover:text-slate-900 dark:text-slate-400 dark:hover:text-slate-100"
          >
            x
          </button>
        </div>
      ) : null}
    </div>
  );
}
