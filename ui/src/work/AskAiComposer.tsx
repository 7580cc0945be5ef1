// Ask AI: a chat with a model about the thread. The prompt and the answer are written into the thread as
// ordinary messages; the context the user switches on travels in the system message.
import { useEffect, useId, useMemo, useRef, useState } from "react";
import Button from "../components/Button";
import { TextArea } from "../components/fields";
import { loadControlSettings, type ControlSettings } from "../lib/appSettings";
import { loadProviders, type ModelProvider } from "../lib/providers";
import { buildInjection } from "../lib/memoryCommands";
import { retrieve } from "../lib/knowledgeCommands";
import { executeModelRun } from "../lib/executeModelRun";
import {
  anyContextOption,
  askAiSystemMessage,
  buildAskAiContext,
  contextBadge,
  initialAskAiProvider,
  isRemoteBlocked,
  NO_CONTEXT_OPTIONS,
  promptWithSeed,
  type BuiltContext,
  type ContextOptions,
  type ContextSources,
} from "./askAiContext";
import type { Message, Project, ProjectWorkspaceOverview } from "../types/workTypes";
import { failureText } from "../lib/failureText";

export interface ContextSeed {
  messageId: number;
  text: string;
  /** Changes on every use, so using the same message twice still reaches the composer. */
  serial: number;
}

export interface AskAiComposerProps {
  project: Project | null;
  threadId: number | null;
  threadTitle: string | null;
  messages: readonly Message[];
  overview: ProjectWorkspaceOverview | null;
  isBusy: boolean;
  seed: ContextSeed | null;
  onAppendMessage: (content: string, role: string) => Promise<unknown> | unknown;
  /** The answer is in the thread: the page brings it into view. */
  onAnswered?: () => void;
}

const contextSources: ContextSources = {
  buildInjection: (request) => buildInjection(request),
  retrieve: (request) => retrieve(request),
};

const OPTION_LABELS: ReadonlyArray<[keyof ContextOptions, string]> = [
  ["thread", "Thread"],
  ["project", "Project"],
  ["memory", "Saved memory"],
  ["retrieval", "Retrieval"],
];

export default function AskAiComposer({
  project,
  threadId,
  threadTitle,
  messages,
  overview,
  isBusy,
  seed,
  onAppendMessage,
  onAnswered,
}: AskAiComposerProps) {
  const providerSelectId = useId();
  const modelId = useId();
  // Read once when the composer is first shown.
  const [settings] = useState<ControlSettings>(() => loadControlSettings());
  const [providers] = useState<ModelProvider[]>(() => loadProviders());
  const enabledProviders = useMemo(() => providers.filter((provider) => provider.enabled), [providers]);
  const [providerId, setProviderId] = useState<string | null>(() => initialAskAiProvider(providers)?.id ?? null);
  const [model, setModel] = useState<string>(() => initialAskAiProvider(providers)?.defaultModel ?? "");
  const [prompt, setPrompt] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [showOptions, setShowOptions] = useState(false);
  const [options, setOptions] = useState<ContextOptions>({ ...NO_CONTEXT_OPTIONS });
  const [preview, setPreview] = useState<BuiltContext | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const lastSeed = useRef<number | null>(null);

  const provider = providers.find((entry) => entry.id === providerId) ?? null;
  const optionsOn = anyContextOption(options);
  const allowRemote = settings.privacy.allowRemoteProviders;

  useEffect(() => {
    if (!seed || seed.serial === lastSeed.current) return;
    lastSeed.current = seed.serial;
    setPrompt((current) => promptWithSeed(current, seed.text));
    setPreview(null);
  }, [seed]);

  function buildContext(query: string): Promise<BuiltContext> {
    return buildAskAiContext(
      { query, options, project, threadId, threadTitle, messages, overview, limits: settings.contextPack },
      contextSources,
    );
  }

  async function runPreview() {
    setPreviewing(true);
    setError(null);
    try {
      setPreview(await buildContext(prompt.trim()));
    } catch (failure) {
      console.error("Project Ask AI context preview failed:", failure);
      setError(failureText(failure, { messageOnly: true }));
      setPreview(null);
    } finally {
      setPreviewing(false);
    }
  }

  async function send() {
    const text = prompt.trim();
    if (!text || sending || isBusy) return;
    if (!provider) return setError("Choose an enabled model provider in Settings first.");
    if (isRemoteBlocked(provider, allowRemote)) return setError("Remote providers are blocked by privacy settings.");
    if (!model.trim()) return setError("Choose a model before sending.");
    setSending(true);
    setError(null);
    try {
      let context: string | null = null;
      if (preview) context = preview.text;
      else if (optionsOn) context = (await buildContext(text)).text;
      await onAppendMessage(text, "user");
      const answer = await executeModelRun({
        provider,
        model: model.trim(),
        allowRemoteProviders: allowRemote,
        messages: [
          { role: "system", content: askAiSystemMessage(optionsOn, context) },
          { role: "user", content: text },
        ],
      });
      await onAppendMessage(answer || "(No response returned.)", "assistant");
      setPrompt("");
      setPreview(null);
      onAnswered?.();
    } catch (failure) {
      console.error("Project Ask AI failed:", failure);
      setError(failureText(failure, { messageOnly: true }));
    } finally {
      setSending(false);
    }
  }

  return (
    <div className="flex flex-col gap-2 border-t border-slate-200 pt-3 dark:border-slate-700" data-testid="ask-ai-composer">
      <div className="flex flex-wrap items-center gap-2">
        <label htmlFor={providerSelectId} className="text-xs font-medium text-slate-600 dark:text-slate-300">
          Provider
        </label>
        <select
          id={providerSelectId}
          value={providerId ?? ""}
          onChange={(event) => {
            const chosen = providers.find((entry) => entry.id === event.target.value) ?? null;
            setProviderId(chosen?.id ?? null);
            setModel(chosen?.defaultModel ?? "");
          }}
          className="rounded-lg border border-slate-300 bg-white px-2 py-1 text-sm text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100"
        >
          {enabledProviders.length === 0 ? <option value="">No enabled providers</option> : null}
          {enabledProviders.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.label}
            </option>
          ))}
        </select>
        <label htmlFor={modelId} className="text-xs font-medium text-slate-600 dark:text-slate-300">
          Model
        </label>
        <input
          id={modelId}
          value={model}
          onChange={(event) => setModel(event.target.value)}
          className="w-48 rounded-lg border border-slate-300 bg-white px-2 py-1 text-sm text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100"
        />
        <span className="rounded-full bg-slate-100 px-2 py-0.5 text-xs text-slate-600 dark:bg-slate-800 dark:text-slate-300" data-testid="ask-ai-badge">
          {contextBadge(preview, optionsOn)}
        </span>
        <button
          type="button"
          className="ml-auto text-xs text-blue-600 underline dark:text-blue-400"
          aria-expanded={showOptions}
          onClick={() => setShowOptions((value) => !value)}
        >
          {showOptions ? "Hide context" : "Context options"}
        </button>
      </div>

      {showOptions ? (
        <div className="rounded-lg border border-slate-200 p-2 dark:border-slate-700">
          <div className="flex flex-wrap items-center gap-3">
            {OPTION_LABELS.map(([key, label]) => (
              <label key={key} className="flex items-center gap-1 text-sm text-slate-700 dark:text-slate-200">
                <input
                  type="checkbox"
                  checked={options[key]}
                  onChange={(event) => {
                    setOptions((current) => ({ ...current, [key]: event.target.checked }));
                    setPreview(null);
                  }}
                />
                {label}
              </label>
            ))}
            <Button
              variant="secondary"
              className="ml-auto"
              disabled={prompt.trim() === "" || !optionsOn || previewing}
              onClick={() => void runPreview()}
            >
              {previewing ? "Previewing..." : "Preview"}
            </Button>
          </div>
          {preview ? (
            <div className="mt-2">
              <p className="text-xs font-semibold text-slate-600 dark:text-slate-300">Context preview</p>
              <pre className="mt-1 max-h-48 overflow-auto whitespace-pre-wrap rounded bg-slate-50 p-2 text-xs text-slate-800 dark:bg-slate-950 dark:text-slate-200">
                {preview.text || "No context matched the selected options."}
              </pre>
            </div>
          ) : null}
        </div>
      ) : null}

      <TextArea
        ariaLabel="Ask AI prompt"
        placeholder="Ask about this thread..."
        value={prompt}
        sizeClassName="h-20"
        onChange={(text) => {
          setPrompt(text);
          setPreview(null);
        }}
        onKeyDown={(event) => {
          if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            void send();
          }
        }}
      />
      {error ? (
        <p role="alert" className="text-sm text-red-600 dark:text-red-400">
          {error}
        </p>
      ) : null}
      <div className="flex justify-end">
        <Button disabled={prompt.trim() === "" || sending || isBusy} onClick={() => void send()}>
          {sending ? "Sending..." : "Send"}
        </Button>
      </div>
    </div>
  );
}
