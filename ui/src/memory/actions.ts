// Row-menu entries that turn a listed thread, project or other target into an annotation or a memory proposal,
// and the short date and time texts that the memory pages and their neighbours share.
import { invokeCommand } from "../lib/invokeCommand";
import type { TargetScope } from "../lib/memoryCommands";
import type { CreateProposalSeed } from "./CreateProposalModal";

/** One entry of a row's actions menu; a separator entry draws a rule and does nothing when chosen. */
export interface MenuAction {
  label: string;
  onClick: () => void;
  separator?: boolean;
}

/** A listed row that a menu entry acts on: its id and whichever of a name or a title it has. */
export interface ActionTarget {
  id: number;
  name?: string | null;
  title?: string | null;
}

export interface AnnotationActionOptions {
  openModal?: (target: { id: number }, scope: string, defaults: { defaultTitle: string; kind: string }) => void;
  defaultTitle?: string;
  kind?: string;
}

export function buildAnnotationAction(
  target: ActionTarget,
  scope: string,
  options?: AnnotationActionOptions,
): MenuAction {
  return {
    label: "Add Annotation",
    onClick: () => {
      if (!options?.openModal) return;
      options.openModal({ id: target.id }, scope, {
        defaultTitle: options.defaultTitle ?? "",
        kind: options.kind ?? "annotation",
      });
    },
  };
}

export interface CreateProposalActionOptions {
  /** The payload the proposal starts from; without one a localized-scope payload is made. */
  payload?: Record<string, unknown>;
  sourceRunId?: number | null;
  /** Opens the Create Proposal dialog with the seed; without it the entry creates the proposal at once. */
  openModal?: (seed: CreateProposalSeed) => void;
  onSuccess?: (proposalId: number) => void;
  onError?: (failure: unknown) => void;
}

export const DEFAULT_REQUESTED_ACTIONS: readonly string[] = [
  "extract_summary",
  "normalize_metadata",
  "link_related_context",
];

export function targetDisplayName(target: ActionTarget, scope: string): string {
  return target.name || target.title || `scope-${scope}-${target.id}`;
}

export function buildCreateProposalAction(
  target: ActionTarget,
  scope: TargetScope,
  options: CreateProposalActionOptions = {},
): MenuAction {
  return {
    label: "Create Proposal",
    onClick: () => {
      const targetName = targetDisplayName(target, scope);
      const payload = options.payload ?? {
        kind: "localized_scope_proposal",
        scope,
        target_id: target.id,
        target_name: targetName,
        requested_actions: [...DEFAULT_REQUESTED_ACTIONS],
      };
      const sourceRunId = options.sourceRunId ?? null;
      if (options.openModal) {
        options.openModal({
          targetScope: scope,
          targetId: target.id,
          targetName,
          sourceRunId,
          defaultProposalType: "summary",
          payload,
        });
        return;
      }
      // Without a dialog the proposal is made here, directly through the bridge.
      invokeCommand<number>("create_memory_proposal", {
        req: {
          proposal_type: "summary",
          source_run_id: sourceRunId,
          target_scope: scope,
          payload_json: JSON.stringify(payload),
        },
      }).then(
        (proposalId) => options.onSuccess?.(proposalId),
        (failure: unknown) => {
          console.error(`Failed to create ${scope} proposal:`, failure);
          options.onError?.(failure);
        },
      );
    },
  };
}

export function buildMenuSeparator(): MenuAction {
  return { label: "---", separator: true, onClick: () => {} };
}

function asDate(time: string | number | Date): Date {
  return time instanceof Date ? time : new Date(time);
}

/** "Feb 23, 2026" in the local time zone. */
export function formatShortDate(time: string | number | Date): string {
  return asDate(time).toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" });
}

/** "3:07 PM" in the local time zone. */
export function formatShortTime(time: string | number | Date): string {
  return asDate(time).toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" });
}
