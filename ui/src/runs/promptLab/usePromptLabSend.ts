// Sending from the Prompt Lab: one logged turn with the primary route, or a model comparison of the routes;
// and Regenerate in the Prompt Lab mode, which the composer registers with the page while it is mounted.
import { useEffect, useRef, useState } from "react";
import type { LabPageContext } from "../labViews";
import { buildRetrievalRequest, stripContextPack } from "../../lib/contextPack";
import type { RouteRecord } from "../../lib/executeModelRun";
import { appendGroupItem, appendLog, attachSources, createGroup, createRun, finishRun, sendMessageAndLog } from "../../lib/runCommands";
import { normalizeRoutes, type EditableRoute } from "./comparisonRoutes";
import { prepareComparisonContext } from "./comparisonContext";
import { logComparison, type ComparisonLoggingResult } from "./comparisonLogging";
import { failureText } from "../../lib/failureText";

export const PROMPT_LAB_SESSION_TITLE = "Prompt Lab Session1";

export interface PromptLabSendInputs {
  lab: LabPageContext;
  prompt: string;
  primaryRoute: RouteRecord;
  remoteBlocked: boolean;
  comparison: boolean;
  routes: readonly EditableRoute[];
  /** The Prompt Lab bundle recorded with the turn. */
  bundle: () => unknown;
  onComparisonLogged?: (result: ComparisonLoggingResult) => void;
  /** Runs first on every send (the composer closes its preview). */
  beforeSend?: () => void;
}

export function usePromptLabSend({ lab, prompt, primaryRoute, remoteBlocked, comparison, routes, bundle, onComparisonLogged, beforeSend }: PromptLabSendInputs) {
  const [sending, setSending] = useState(false);
  const limits = lab.settings.contextPack;

  const retrievalInputs = () => ({
    retrievalRequest:
      lab.lastQuery && lab.lastQuery.trim() !== "" ? buildRetrievalRequest(lab.lastQuery, lab.scope, lab.retrieval.mode, lab.retrieval.topK) : null,
    retrievalResult: lab.lastHits && lab.lastHits.length > 0 ? { hits: [...lab.lastHits], used_mode: lab.retrieval.mode } : null,
  });

  /** One logged Prompt Lab turn with the primary route; no provider is called. */
  const logSingleTurn = async (threadId: number, content: string, promptlab: unknown) => {
    const logged = await lab.logTurn({
      threadId,
      projectId: lab.selectedProjectId,
      role: "user",
      content,
      memoryQuery: stripContextPack(content).cleaned,
      sessionKind: "promptlab",
      sessionTitle: PROMPT_LAB_SESSION_TITLE,
      sessionId: lab.newSessionOnNextSend ? null : lab.selectedSessionId,
      forceNewSession: lab.newSessionOnNextSend,
      promptlab,
      ...retrievalInputs(),
      mode: primaryRoute.mode || "offline",
      provider: primaryRoute.provider,
      model: primaryRoute.model,
      limits,
    });
    await lab.reloadAfterTurn(logged.session_id);
    lab.selectSession(logged.session_id);
  };

  /** Regenerate in the Prompt Lab mode: the message's text as a Prompt Lab turn without a bundle. */
  const regenerate = async (text: string) => {
    if (lab.busy || sending || text.trim() === "") return;
    const threadId = lab.selectedThreadId;
    if (threadId == null) {
      lab.setError("Select a project thread before sending.");
      return;
    }
    lab.setBusy(true);
    lab.setError(null);
    try {
      await logSingleTurn(threadId, text, null);
      lab.clearNewSessionFlag();
    } catch (failure) {
      lab.setError(failureText(failure, { messageOnly: true }));
    } finally {
      lab.setBusy(false);
    }
  };
  const regenerateRef = useRef(regenerate);
  useEffect(() => {
    regenerateRef.current = regenerate;
  });
  const { registerPromptLabSend } = lab;
  useEffect(() => {
    registerPromptLabSend((text) => regenerateRef.current(text));
    return () => registerPromptLabSend(null);
  }, [registerPromptLabSend]);

  const send = async () => {
    beforeSend?.();
    if (lab.busy || sending || prompt === "" || remoteBlocked) return;
    const threadId = lab.selectedThreadId;
    if (threadId == null) {
      lab.setError("Select a project thread before sending.");
      return;
    }
    setSending(true);
    lab.setBusy(true);
    lab.setError(null);
    try {
      const normalized = normalizeRoutes(routes);
      const { retrievalRequest, retrievalResult } = retrievalInputs();
      const memoryQuery = stripContextPack(prompt).cleaned;
      if (comparison && normalized.length >= 2) {
        const context = await prepareComparisonContext({
          role: "user",
          projectId: lab.selectedProjectId,
          threadId,
          memoryQuery,
          retrievalRequest,
          retrievalResult,
          limits,
        });
        const result = await logComparison(
          {
            threadId,
            projectId: lab.selectedProjectId,
            role: "user",
            content: prompt,
            sessionId: lab.newSessionOnNextSend ? null : lab.selectedSessionId,
            forceNewSession: lab.newSessionOnNextSend,
            sessionKind: "promptlab",
            sessionTitle: "Prompt Lab",
            runTitle: "Prompt Lab Comparison Run",
            promptlab: bundle(),
            routes: normalized,
            context,
          },
          { createGroup, sendMessageAndLog, createRun, attachSources, finishRun, appendLog, appendGroupItem },
        );
        await lab.reloadAfterTurn(result.session_id);
        lab.selectSession(result.session_id);
        onComparisonLogged?.(result);
      } else {
        await logSingleTurn(threadId, prompt, bundle());
      }
      lab.clearNewSessionFlag();
    } catch (failure) {
      lab.setError(failureText(failure, { messageOnly: true }));
    } finally {
      lab.setBusy(false);
      setSending(false);
    }
  };

  return { sending, send, regenerate };
}
