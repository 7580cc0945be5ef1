// The Lab's chat turn: the page's busy flag and error, one turn at a time from the send to the end of its model
// call, Stop, and Regenerate through the composer mode's own send.
import { useCallback, useRef, useState, type Dispatch, type MutableRefObject } from "react";
import { failureText } from "../../lib/failureText";
import type { ModelProvider } from "../../lib/providers";
import type { Message } from "../../types/workTypes";
import type { ComposerRole } from "../ChatComposer";
import { stripContextPack, type RetrievalRequest, type RetrievalResult } from "../../lib/contextPack";
import type { retrievalScopeOf } from "../contextStore";
import type { RouteRecord } from "../../lib/executeModelRun";
import { callModelForRun, LoggedModelRunError, logLabTurn, promptForModel, readTurnMemory, type PackLimits } from "../labTurn";
import type { ComposerMode, SelectionAction } from "./labSelection";
import type { LabLists } from "./useLabLists";
import type { LabRetrieval } from "./useLabRetrieval";

/** The page's busy flag (also as a ref, for sends started in the same frame) and its error. */
export function useLabStatus() {
  const [busy, setBusyState] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(false);
  const setBusy = useCallback((value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  }, []);
  return { busy, busyRef, setBusy, error, setError };
}

export type LabStatus = ReturnType<typeof useLabStatus>;

export interface LabTurnInputs {
  status: LabStatus;
  selection: { projectId: number | null; threadId: number | null; sessionId: number | null; newSessionOnNextSend: boolean; composerMode: ComposerMode };
  dispatch: Dispatch<SelectionAction>;
  lists: Pick<LabLists, "messages" | "sessions" | "reloadSessions" | "reloadSessionMessages" | "addStoredMessage" | "refreshThreadRun">;
  retrieval: Pick<LabRetrieval, "retrieval" | "pendingContent" | "clearPending" | "retrieveFor" | "packOf" | "refreshIndexStatus">;
  providers: readonly ModelProvider[];
  allowRemote: boolean;
  limits: PackLimits;
  chatRoute: RouteRecord;
  /** The Prompt Lab's send while its composer is mounted (Regenerate in the Prompt Lab mode goes through it). */
  promptLabSend: MutableRefObject<((text: string) => Promise<void>) | null>;
}

export function useLabTurn(inputs: LabTurnInputs) {
  const { status, selection, dispatch, lists, retrieval, providers, allowRemote, limits } = inputs;
  const { busyRef, setBusy, setError } = status;
  const abortRef = useRef<AbortController | null>(null);

  /**
   * One chat turn; resolves when the turn is over, rejects when it failed (the composer then keeps its text).
   * `onLogged` runs once the message and its run are stored, before any model call.
   */
  const sendChatTurn = async (text: string, role: ComposerRole, primaryRoute: RouteRecord | null, onLogged?: () => void): Promise<void> => {
    if (text.trim() === "" || busyRef.current) return;
    setBusy(true);
    setError(null);
    try {
      if (selection.threadId == null) throw new Error("Select a project thread before sending.");
      const threadId = selection.threadId;
      const history = lists.messages;
      const { cleaned, hadPack } = stripContextPack(text);
      if (retrieval.pendingContent !== "" && text.startsWith(retrieval.pendingContent)) retrieval.clearPending();
      let content = text;
      let retrievalRequest: RetrievalRequest | null = null;
      let retrievalResult: RetrievalResult | null = null;
      const settings = retrieval.retrieval;
      // The saved memory and the retrieval of a user message are read at once: neither depends on the other.
      const memory = role === "user" ? readTurnMemory({ projectId: selection.projectId, threadId, memoryQuery: cleaned, limits }) : undefined;
      if (role === "user" && settings.enabled) {
        // The index status is read once the turn's writes are done.
        const { hits, request } = await retrieval.retrieveFor(cleaned, { refreshStatus: false });
        if (hits.length > 0 && request != null) {
          retrievalRequest = request;
          retrievalResult = { hits, used_mode: settings.mode };
          if (settings.autoInsert && !hadPack) content = `${retrieval.packOf(hits, cleaned, request.scope as ReturnType<typeof retrievalScopeOf>)}\n\n${text}`;
        }
      }
      const provider = primaryRoute?.provider != null ? (providers.find((entry) => entry.id === primaryRoute.provider) ?? null) : null;
      const model = (primaryRoute?.model ?? "").trim();
      if (provider != null && provider.capabilities?.local !== true && !allowRemote) {
        throw new Error("Remote model calls are blocked in Settings.");
      }
      const mode = primaryRoute?.mode ?? "offline";
      const callsModel = role === "user" && provider != null && model !== "" && mode !== "offline";
      const logged = await logLabTurn({
        threadId,
        projectId: selection.projectId,
        role,
        content,
        memoryQuery: cleaned,
        sessionKind: "chat",
        sessionTitle: "Chat Session",
        sessionId: selection.sessionId,
        forceNewSession: selection.newSessionOnNextSend,
        retrievalRequest,
        retrievalResult,
        mode,
        provider: primaryRoute?.provider ?? null,
        model: model !== "" ? model : null,
        limits,
        finishStatus: callsModel ? "running" : "succeeded",
        memory,
      });
      dispatch({ type: "selectSession", sessionId: logged.session_id });
      dispatch({ type: "clearNewSession" });
      onLogged?.();
      // The logged message and its run are shown while the model is asked; of the runs only the turn's own is read,
      // and the sessions are read again only when the turn opened one (a chat turn makes no comparison group).
      const opened = !lists.sessions.some((session) => session.id === logged.session_id);
      const showLogged = () =>
        Promise.all([
          lists.reloadSessionMessages(threadId, logged.session_id),
          lists.refreshThreadRun(threadId, logged.run_id),
          ...(opened ? [lists.reloadSessions(threadId)] : []),
        ]);
      if (!callsModel || provider == null) {
        await Promise.all([showLogged(), retrieval.refreshIndexStatus()]);
        return;
      }

      const controller = new AbortController();
      abortRef.current = controller;
      // The model is asked first, so its request leaves before the reads that show the logged turn. The stored
      // answer joins the conversation as the backend answered it, without reading the conversation again, once the
      // run's finish succeeded. The runs and the index status are read after that, the answer being what the user
      // waits for.
      let shownStored: Promise<unknown> | null = null;
      const answered = callModelForRun({
        runId: logged.run_id,
        sessionId: logged.session_id,
        provider,
        model,
        allowRemoteProviders: allowRemote,
        history,
        prompt: promptForModel(logged.contextPack, content, stripContextPack(content).cleaned),
        controller,
        onAnswerStored: (stored, finished) => {
          shownStored = lists.addStoredMessage(threadId, logged.session_id, stored, finished);
        },
      });
      const shownLogged = showLogged();
      let shownAnswer: Promise<unknown>;
      try {
        await answered;
        const conversation = shownStored ?? Promise.resolve();
        shownAnswer = conversation.then(() => Promise.all([lists.refreshThreadRun(threadId, logged.run_id), retrieval.refreshIndexStatus()]));
      } catch (failure) {
        const runError = failure instanceof LoggedModelRunError ? failure : new LoggedModelRunError(failureText(failure, { messageOnly: true }), false);
        setError(runError.aborted ? runError.message : `Model call failed: ${runError.message}`);
        shownAnswer = Promise.all([lists.refreshThreadRun(threadId, logged.run_id), retrieval.refreshIndexStatus(), shownStored]);
      } finally {
        abortRef.current = null;
      }
      await Promise.all([shownLogged, shownAnswer]);
    } catch (failure) {
      const message = failureText(failure, { messageOnly: true });
      setError(message !== "" ? message : "Failed to send message");
      throw failure;
    } finally {
      setBusy(false);
    }
  };

  const stop = () => abortRef.current?.abort();

  /** Sends the nearest user message at or before `messageId` again, stripped of its pack. */
  const regenerate = (messageId: number) => {
    if (busyRef.current) return;
    const messages: readonly Message[] = lists.messages;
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
    if (selection.composerMode === "prompt-lab" && inputs.promptLabSend.current != null) {
      void inputs.promptLabSend.current(content).catch(() => undefined);
      return;
    }
    // In chat mode a regenerated turn goes to the composer's current route, as Send does.
    void sendChatTurn(content, "user", selection.composerMode === "chat" ? inputs.chatRoute : null).catch(() => undefined);
  };

  return { sendChatTurn, stop, regenerate };
}
