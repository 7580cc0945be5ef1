// The Prompt Lab composer: a structured prompt from instructions, a template with variables, a goal, the attached
// context pack and referenced media, logged as one run or as a model comparison of several routes.
import { useEffect, useMemo, useRef, useState, type ReactNode, type SetStateAction } from "react";
import { Link } from "react-router-dom";
import Button from "../../components/Button";
import StatusBanner from "../../components/StatusBanner";
import { loadProviders, type ModelProvider } from "../../app/providers";
import { buildInjection } from "../../memory/memoryCommands";
import type { LabPageContext } from "../labViews";
import { buildRetrievalRequest, parseContextPack, stripContextPack, type SavedMemoryInjection } from "../contextPack";
import { providerMode, routeForProvider, type RouteRecord } from "../executeModelRun";
import { itemDetail, memoryScopeLabel, previewItems, scopeCounts } from "../memoryPreview";
import PromptPreviewDialog from "../PromptPreviewDialog";
import { assemblePrompt, reviewNotes, type MediaAsset } from "./promptAssembly";
import { PROMPT_PRESETS, newVariableId, startVariables, withIds, type PromptVariable } from "./promptPresets";
import { baselineRouteB, normalizeRoutes, routesOfEnabledProviders, usableRouteCount, type EditableRoute } from "./comparisonRoutes";
import { OFFLINE_RUN_TARGET, usePromptLabFields, type PromptLabFields, type PromptLabFieldsState, type PromptLabTab } from "./promptLabFields";
import { logComparison, type ComparisonLoggingResult } from "./comparisonLogging";
import { prepareComparisonContext } from "./comparisonContext";
import { appendGroupItem, appendLog, attachSources, createGroup, createRun, finishRun, sendMessageAndLog } from "../runCommands";

export const PROMPT_LAB_SESSION_TITLE = "Prompt Lab Session1";
const OFFLINE = OFFLINE_RUN_TARGET;

export interface PromptLabComposerProps {
  lab: LabPageContext;
  /** Selecting source media; the Library's media assets panel in selection mode. */
  renderMediaPicker?: (onSelect: (asset: MediaAsset) => void) => ReactNode;
  /** The fields as the page keeps them while it is shown; without them the composer keeps its own. */
  fields?: PromptLabFieldsState;
  /** After a comparison is logged: the page selects session, first run and group, and opens the drawer. */
  onComparisonLogged?: (result: ComparisonLoggingResult) => void;
}

type Tab = PromptLabTab;

const inputClass = "w-full rounded-md border border-slate-300 bg-white px-2 py-1 text-sm dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100";
const labelClass = "text-xs font-medium text-slate-700 dark:text-slate-200";

export default function PromptLabComposer({ lab, fields: keptFields, renderMediaPicker, onComparisonLogged }: PromptLabComposerProps) {
  const ownFields = usePromptLabFields(lab.providers);
  const { fields, setField } = keptFields ?? ownFields;
  const { providers, target, systemInstructions, template, userGoal, variables, preview, tab, media, comparison, routes } = fields;
  const setProviders = (value: SetStateAction<ModelProvider[]>) => setField("providers", value);
  const setTarget = (value: SetStateAction<PromptLabFields["target"]>) => setField("target", value);
  const setSystemInstructions = (value: string) => setField("systemInstructions", value);
  const setTemplate = (value: string) => setField("template", value);
  const setUserGoal = (value: string) => setField("userGoal", value);
  const setVariables = (value: SetStateAction<PromptVariable[]>) => setField("variables", value);
  const setPreview = (value: boolean) => setField("preview", value);
  const setTab = (value: Tab) => setField("tab", value);
  const setMedia = (value: SetStateAction<MediaAsset[]>) => setField("media", value);
  const setComparison = (value: boolean) => setField("comparison", value);
  const setRoutes = (value: SetStateAction<EditableRoute[]>) => setField("routes", value);
  const [memoryPreview, setMemoryPreview] = useState<SavedMemoryInjection | null>(null);
  const [memoryRefreshing, setMemoryRefreshing] = useState(false);
  const [sending, setSending] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);

  const enabled = providers.filter((p) => p.enabled);
  const provider = target.targetId === OFFLINE ? null : (providers.find((p) => p.id === target.targetId) ?? null);
  const primaryRoute: RouteRecord = routeForProvider(provider, target.model, "Primary");
  const remoteBlocked = provider != null && !provider.capabilities.local && !lab.settings.privacy.allowRemoteProviders;
  const limits = lab.settings.contextPack;
  const livePack = useMemo(
    () =>
      lab.contextAttached && lab.lastHits && lab.lastHits.length > 0
        ? lab.packOfHits(lab.lastHits, lab.lastQuery)
        : null,
    [lab],
  );
  const prompt = assemblePrompt({ systemInstructions, attachedPack: livePack, media, template, variables, userGoal });
  const packDocument = parseContextPack(prompt).payload;
  const usableRoutes = usableRouteCount(routes);
  const notes = reviewNotes({
    hasThread: lab.selectedThreadId != null,
    modelText: target.model,
    remoteBlocked,
    media,
    visionCapable: provider?.capabilities.vision === true,
    videoCapable: provider?.capabilities.video === true,
    comparisonEnabled: comparison,
    usableRouteCount: usableRoutes,
  });

  // The saved-memory preview follows the prompt, the selection and the limits after a short pause.
  const previewRequest = useRef(0);
  useEffect(() => {
    previewRequest.current += 1;
    const mine = previewRequest.current;
    const threadId = lab.selectedThreadId;
    const timer = window.setTimeout(() => {
      if (threadId == null) {
        setMemoryPreview(null);
        return;
      }
      setMemoryRefreshing(true);
      buildInjection({
        project_id: lab.selectedProjectId,
        thread_id: threadId,
        query: stripContextPack(prompt).cleaned,
        max_items: limits.maxSavedMemories,
        max_chars: limits.maxSavedMemoryChars,
        include_cross_thread_memories: true,
      }).then(
        (result) => mine === previewRequest.current && setMemoryPreview(result as unknown as SavedMemoryInjection),
        () => mine === previewRequest.current && setMemoryPreview(null),
      ).finally(() => mine === previewRequest.current && setMemoryRefreshing(false));
    }, 220);
    return () => window.clearTimeout(timer);
  }, [prompt, lab.selectedProjectId, lab.selectedThreadId, limits.maxSavedMemories, limits.maxSavedMemoryChars]);

  const chooseTarget = (targetId: string) => {
    const chosen = providers.find((p) => p.id === targetId);
    setTarget({ targetId, model: chosen?.defaultModel || "baseline" });
  };

  const reloadProviders = () => {
    const fresh = loadProviders();
    setProviders(fresh);
    if (target.targetId === OFFLINE || fresh.some((p) => p.id === target.targetId && p.enabled)) return;
    const first = fresh.find((p) => p.enabled);
    setTarget(first ? { targetId: first.id, model: first.defaultModel || "baseline" } : { targetId: OFFLINE, model: "baseline" });
  };

  const applyPreset = (presetId: string) => {
    const preset = PROMPT_PRESETS.find((p) => p.id === presetId);
    if (!preset) return;
    setSystemInstructions(preset.systemInstructions);
    setTemplate(preset.template);
    setUserGoal(preset.userGoal);
    setVariables(withIds(preset.variables));
    setPreview(false);
    setTab("compose");
  };

  const clearAll = () => {
    setSystemInstructions("");
    setTemplate("");
    setUserGoal("");
    setVariables(startVariables());
    setComparison(false);
    setRoutes([primaryRoute, baselineRouteB()]);
    setMedia([]);
  };

  const bundle = () => ({
    systemInstructions,
    promptTemplate: template,
    userGoal,
    variables: variables.map(({ name, value, description }) => ({ name, value, description })),
    contextPackAttached: lab.contextAttached,
    primaryRoute,
    attachedAssets: media.map(({ id, file_name, mime_type, stored_path, source_provider }) => ({ id, file_name, mime_type, stored_path, source_provider })),
  });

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
      lab.setError(failure instanceof Error ? failure.message : String(failure));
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
    setDialogOpen(false);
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
      lab.setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      lab.setBusy(false);
      setSending(false);
    }
  };

  const submit = () => {
    if (lab.busy || sending || prompt === "" || remoteBlocked) return;
    if (limits.showPreviewBeforeModelCall !== false) setDialogOpen(true);
    else void send();
  };

  const items = previewItems(memoryPreview);
  const tabs: Array<[Tab, string]> = [
    ["compose", "Compose"],
    ["context", "Context"],
    ["media", media.length > 0 ? `Media ${media.length}` : "Media"],
    ["compare", "Compare"],
  ];
  const scope = packDocument?.scope;

  return (
    <div className="space-y-3 text-sm" data-testid="prompt-lab">
      <div className="flex flex-wrap items-end gap-2">
        <label className="flex flex-col">
          <span className={labelClass}>Run target</span>
          <select aria-label="Run target" className={inputClass} value={target.targetId} onChange={(event) => chooseTarget(event.target.value)}>
            <option value={OFFLINE}>Offline baseline</option>
            <optgroup label="Local">
              {enabled.filter((p) => p.capabilities.local).map((p) => (
                <option key={p.id} value={p.id}>
                  {p.label}
                </option>
              ))}
            </optgroup>
            <optgroup label="Remote">
              {enabled.filter((p) => !p.capabilities.local).map((p) => (
                <option key={p.id} value={p.id}>
                  {p.label}
                </option>
              ))}
            </optgroup>
          </select>
        </label>
        <label className="flex flex-col">
          <span className={labelClass}>Model</span>
          <input aria-label="Run model" className={inputClass} placeholder="model" value={target.model} onChange={(event) => setTarget({ ...target, model: event.target.value })} />
        </label>
        <Button variant="secondary" title="Reload Settings providers" aria-label="Reload Settings providers" onClick={reloadProviders}>
          ↻
        </Button>
        <span className="rounded bg-slate-100 px-2 py-0.5 text-xs dark:bg-slate-800">{primaryRoute.mode}</span>
        {provider?.capabilities.vision ? <span className="rounded bg-slate-100 px-2 py-0.5 text-xs dark:bg-slate-800">vision</span> : null}
        <Button variant="secondary" disabled={prompt === ""} onClick={() => setDialogOpen(true)}>
          Preview
        </Button>
      </div>
      {remoteBlocked ? <StatusBanner tone="warning">Remote provider calls are disabled in Settings → Privacy.</StatusBanner> : null}

      <div role="tablist" aria-label="Prompt Lab" className="flex gap-1">
        {tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={`rounded-md px-2 py-1 text-xs font-medium ${tab === id ? "bg-blue-600 text-white" : "text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800"}`}
          >
            {label}
          </button>
        ))}
      </div>

      {tab === "compose" ? (
        <div className="space-y-3">
          <div>
            <p className={labelClass}>Presets</p>
            <div className="mt-1 flex flex-wrap gap-2">
              {PROMPT_PRESETS.map((preset) => (
                <button
                  key={preset.id}
                  type="button"
                  title={preset.description}
                  onClick={() => applyPreset(preset.id)}
                  className="rounded-md border border-slate-300 px-2 py-1 text-xs hover:bg-slate-100 dark:border-slate-700 dark:hover:bg-slate-800"
                >
                  {preset.label}
                </button>
              ))}
            </div>
          </div>
          <div className="flex gap-1">
            <Button variant={preview ? "secondary" : "primary"} aria-pressed={!preview} onClick={() => setPreview(false)}>
              Edit
            </Button>
            <Button variant={preview ? "primary" : "secondary"} aria-pressed={preview} onClick={() => setPreview(true)}>
              Preview
            </Button>
          </div>
          {preview ? (
            <pre className="max-h-80 overflow-auto whitespace-pre-wrap break-words rounded-lg bg-slate-50 p-3 text-xs dark:bg-slate-950 dark:text-slate-200" data-testid="prompt-preview">
              {prompt !== "" ? prompt : "Fill in the fields to see your prompt preview..."}
            </pre>
          ) : (
            <>
              <section>
                <div className="flex items-center justify-between">
                  <p className={labelClass}>Variables</p>
                  <Button
                    variant="secondary"
                    onClick={() => setVariables((list) => [...list, { id: newVariableId(), name: `var_${list.length + 1}`, value: "", description: "" }])}
                  >
                    + Add
                  </Button>
                </div>
                {variables.length === 0 ? (
                  <p className="text-xs text-slate-500 dark:text-slate-400">No variables yet. Click "+ Add" to create one.</p>
                ) : (
                  <table className="mt-1 w-full text-xs">
                    <thead>
                      <tr className="text-left text-slate-500 dark:text-slate-400">
                        <th>Name</th>
                        <th>Value</th>
                        <th>Description</th>
                        <th />
                      </tr>
                    </thead>
                    <tbody>
                      {variables.map((variable) => {
                        const update = (change: Partial<PromptVariable>) => setVariables((list) => list.map((v) => (v.id === variable.id ? { ...v, ...change } : v)));
                        return (
                          <tr key={variable.id}>
                            <td>
                              <input className={inputClass} placeholder="varName" aria-label="Variable name" value={variable.name} onChange={(e) => update({ name: e.target.value })} />
                            </td>
                            <td>
                              <input className={inputClass} placeholder="value" aria-label="Variable value" value={variable.value} onChange={(e) => update({ value: e.target.value })} />
                            </td>
                            <td>
                              <input
                                className={inputClass}
                                placeholder="optional description"
                                aria-label="Variable description"
                                value={variable.description}
                                onChange={(e) => update({ description: e.target.value })}
                              />
                            </td>
                            <td>
                              <button type="button" aria-label="Remove variable" onClick={() => setVariables((list) => list.filter((v) => v.id !== variable.id))}>
                                ✕
                              </button>
                            </td>
                          </tr>
                        );
                      })}
                    </tbody>
                  </table>
                )}
              </section>
              <label className="block">
                <span className={labelClass}>System Instructions</span>
                <textarea className={inputClass} rows={3} placeholder="Define AI role and behavior..." value={systemInstructions} onChange={(e) => setSystemInstructions(e.target.value)} />
              </label>
              <label className="block">
                <span className={labelClass}>
                  Template <span className="font-normal text-slate-500">(use {"{{ varName }}"})</span>
                </span>
                <textarea className={inputClass} rows={4} placeholder="Write in {{tone}} and format as {{format}}..." value={template} onChange={(e) => setTemplate(e.target.value)} />
              </label>
              <label className="block">
                <span className={labelClass}>User Goal</span>
                <textarea className={inputClass} rows={2} placeholder="What do you want to achieve?" value={userGoal} onChange={(e) => setUserGoal(e.target.value)} />
              </label>
            </>
          )}
        </div>
      ) : null}

      {tab === "context" ? (
        <div className="space-y-3">
          <div>
            <p className="font-semibold text-slate-900 dark:text-slate-100">Context Controls</p>
            <p className="text-xs text-slate-600 dark:text-slate-300">Attach retrieved context and inspect saved memory before the run.</p>
            <Button className="mt-1" variant="secondary" onClick={lab.attachContextPack}>
              {lab.contextAttached ? "Context Attached" : "Attach Context Pack"}
            </Button>
          </div>
          {packDocument ? (
            <div className="text-xs text-slate-700 dark:text-slate-200">
              <p className="font-semibold">Context Pack Preview</p>
              <p>{`mode: ${packDocument.retrieval_mode ?? "-"}`}</p>
              <p>{`sources: ${packDocument.source_count ?? 0}`}</p>
              <p>{`token est: ${packDocument.token_estimate ?? 0}`}</p>
              <p>{`scope: p${scope?.project_ids?.length ?? 0}/t${scope?.thread_ids?.length ?? 0}/s${scope?.session_ids?.length ?? 0}`}</p>
            </div>
          ) : null}
          {lab.selectedThreadId != null ? (
            <div className="text-xs text-slate-700 dark:text-slate-200">
              <p className="font-semibold">Saved Memory Preview</p>
              <p>{`items: ${memoryPreview?.selected_count ?? 0}`}</p>
              <p>{`token est: ${memoryPreview?.token_estimate ?? 0}`}</p>
              <p>{`chars: ${memoryPreview?.total_chars ?? 0}`}</p>
              <p>{`caps: ${memoryPreview?.max_items ?? limits.maxSavedMemories} items / ${memoryPreview?.max_chars ?? limits.maxSavedMemoryChars} chars`}</p>
              <p>{`truncated: ${memoryPreview?.truncated ? "yes" : "no"}`}</p>
              <p>{scopeCounts(items)}</p>
              <p>origin: auto-selected</p>
              {memoryRefreshing ? <p>refreshing...</p> : null}
              <details>
                <summary>Memory Details</summary>
                <ul className="space-y-1">
                  {items.map((item) => (
                    <li key={item.id}>
                      <span className="font-medium">{`${item.key} (${item.type}, ${item.scope})`}</span>{" "}
                      <Link to={`/memory?itemId=${item.id}`} className="text-blue-600 underline dark:text-blue-400">
                        Open
                      </Link>
                      <p>{itemDetail(item)}</p>
                      <p className="break-words">{item.value_preview}</p>
                    </li>
                  ))}
                </ul>
              </details>
            </div>
          ) : null}
        </div>
      ) : null}

      {tab === "media" ? (
        <div className="space-y-2">
          <p className="font-semibold text-slate-900 dark:text-slate-100">Source Media</p>
          <p className="text-xs text-slate-600 dark:text-slate-300">Select Library images to reference in this prompt run.</p>
          <Button variant="secondary" onClick={() => setMedia([])}>
            Clear Media
          </Button>
          {renderMediaPicker?.((asset) => setMedia((list) => (list.some((a) => a.id === asset.id) ? list : [...list, asset])))}
          <div className="flex flex-wrap gap-1">
            {media.map((asset) => (
              <button
                key={asset.id}
                type="button"
                className="rounded-full bg-slate-100 px-2 py-0.5 text-xs dark:bg-slate-800"
                onClick={() => setMedia((list) => list.filter((a) => a.id !== asset.id))}
              >
                {`${asset.file_name} ×`}
              </button>
            ))}
          </div>
          {provider != null && !provider.capabilities.local && lab.settings.privacy.warnBeforeRemoteMedia ? (
            <StatusBanner tone="warning">
              Remote media warning: this run target is remote. Confirm privacy before sending image or video references.
            </StatusBanner>
          ) : null}
        </div>
      ) : null}

      {tab === "compare" ? (
        <div className="space-y-2">
          <p className="font-semibold text-slate-900 dark:text-slate-100">Model Comparison</p>
          <p className="text-xs text-slate-600 dark:text-slate-300">Compare enabled providers from Settings and log each route as evidence.</p>
          <div className="flex items-center gap-3">
            <Button variant="secondary" onClick={() => setRoutes(routesOfEnabledProviders(enabled, primaryRoute))}>
              Use Enabled Providers
            </Button>
            <label className="flex items-center gap-1 text-xs">
              <input type="checkbox" role="switch" checked={comparison} onChange={(e) => setComparison(e.target.checked)} />
              Enable model comparison
            </label>
          </div>
          {comparison ? (
            <>
              {routes.map((route, index) => {
                const update = (change: Partial<EditableRoute>) => setRoutes((list) => list.map((r, i) => (i === index ? { ...r, ...change } : r)));
                return (
                  <div key={index} className="grid grid-cols-4 gap-2" data-testid="comparison-route">
                    <select aria-label={`Route ${index + 1} mode`} className={inputClass} value={route.mode} onChange={(e) => update({ mode: e.target.value })}>
                      <option value="offline">offline</option>
                      <option value="local">local</option>
                      <option value="online">online</option>
                    </select>
                    <select
                      aria-label={`Route ${index + 1} provider`}
                      className={inputClass}
                      value={route.provider ?? OFFLINE}
                      onChange={(e) => {
                        const chosen = enabled.find((p) => p.id === e.target.value);
                        if (!chosen) update({ mode: "offline", provider: null });
                        else update({ mode: providerMode(chosen), provider: chosen.id, model: chosen.defaultModel || route.model });
                      }}
                    >
                      <option value={OFFLINE}>offline</option>
                      {enabled.map((p) => (
                        <option key={p.id} value={p.id}>
                          {p.label}
                        </option>
                      ))}
                    </select>
                    <input aria-label={`Route ${index + 1} model`} className={inputClass} placeholder="model" value={route.model ?? ""} onChange={(e) => update({ model: e.target.value })} />
                    <input aria-label={`Route ${index + 1} label`} className={inputClass} placeholder={`label ${index + 1}`} value={route.label ?? ""} onChange={(e) => update({ label: e.target.value })} />
                  </div>
                );
              })}
              <div className="flex gap-2">
                <Button variant="secondary" onClick={() => setRoutes((list) => [...list, { mode: "offline", provider: null, model: "", label: String(list.length + 1) }])}>
                  Add route
                </Button>
                <Button variant="secondary" disabled={routes.length <= 2} onClick={() => setRoutes((list) => (list.length > 2 ? list.slice(0, -1) : list))}>
                  Remove route
                </Button>
              </div>
            </>
          ) : null}
        </div>
      ) : null}

      <div className="flex flex-wrap items-center justify-between gap-2 border-t border-slate-200 pt-2 dark:border-slate-800">
        <div className="text-xs text-slate-600 dark:text-slate-300" data-testid="prompt-lab-status">
          <span className="font-medium">{notes.length > 0 ? "Review before sending" : "Ready to log run"}</span>
          {` · ${prompt.length} chars · ${variables.length} vars · ${media.length} media · ${memoryPreview?.selected_count ?? 0} memories · ${packDocument ? "context attached" : "no context pack"}`}
          {notes.length > 0 ? (
            <ul className="mt-1 list-disc pl-4">
              {notes.map((note) => (
                <li key={note}>{note}</li>
              ))}
            </ul>
          ) : null}
        </div>
        <div className="flex gap-2">
          <Button variant="secondary" onClick={clearAll}>
            Clear
          </Button>
          <Button disabled={lab.busy || sending || prompt === "" || remoteBlocked} onClick={submit}>
            {sending ? "Sending..." : "Send Prompt"}
          </Button>
        </div>
      </div>

      <PromptPreviewDialog
        isOpen={dialogOpen}
        onClose={() => setDialogOpen(false)}
        onConfirm={() => void send()}
        title="Prompt Lab Context Preview"
        confirmLabel="Send Prompt"
        targetLabel={`${provider?.label ?? "Offline baseline"} / ${primaryRoute.model ?? "baseline"}`}
        modeLabel={comparison ? `comparison: ${usableRoutes} routes` : primaryRoute.mode}
        role="user"
        prompt={prompt}
        pack={packDocument}
        memoryPreview={memoryPreview}
        memoryRefreshing={memoryRefreshing}
        memoryScopeLabel={memoryScopeLabel(lab.selectedProjectId, lab.selectedThreadId)}
        attachedMedia={media}
        reviewNotes={notes}
        busy={sending}
      />
    </div>
  );
}
