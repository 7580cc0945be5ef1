// The Prompt Lab composer: a structured prompt from instructions, a template with variables, a goal, the attached
// context pack and referenced media, logged as one run or as a model comparison of several routes.
import { useMemo, useState, type ReactNode, type SetStateAction } from "react";
import Button from "../../components/Button";
import StatusBanner from "../../components/StatusBanner";
import { loadProviders, type ModelProvider } from "../../lib/providers";
import type { LabPageContext } from "../labViews";
import { parseContextPack } from "../../lib/contextPack";
import { routeForProvider, type RouteRecord } from "../../lib/executeModelRun";
import { memoryScopeLabel, previewItems } from "../memoryPreview";
import PromptPreviewDialog from "../PromptPreviewDialog";
import { assemblePrompt, reviewNotes, type MediaAsset } from "./promptAssembly";
import { PROMPT_PRESETS, startVariables, withIds, type PromptVariable } from "./promptPresets";
import { baselineRouteB, usableRouteCount, type EditableRoute } from "./comparisonRoutes";
import { OFFLINE_RUN_TARGET, usePromptLabFields, type PromptLabFields, type PromptLabFieldsState, type PromptLabTab } from "./promptLabFields";
import type { ComparisonLoggingResult } from "./comparisonLogging";
import { useMemoryPreview } from "./useMemoryPreview";
import { usePromptLabSend } from "./usePromptLabSend";
import { CompareTab, ComposeTab, ContextTab, inputClass, labelClass, MediaTab } from "./PromptLabTabs";

export { PROMPT_LAB_SESSION_TITLE } from "./usePromptLabSend";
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

  const { memoryPreview, memoryRefreshing } = useMemoryPreview(prompt, lab.selectedProjectId, lab.selectedThreadId, limits);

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
  const { sending, send } = usePromptLabSend({ lab, prompt, primaryRoute, remoteBlocked, comparison, routes, bundle, onComparisonLogged, beforeSend: () => setDialogOpen(false) });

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
        <ComposeTab
          applyPreset={applyPreset}
          preview={preview}
          setPreview={setPreview}
          prompt={prompt}
          variables={variables}
          setVariables={setVariables}
          systemInstructions={systemInstructions}
          setSystemInstructions={setSystemInstructions}
          template={template}
          setTemplate={setTemplate}
          userGoal={userGoal}
          setUserGoal={setUserGoal}
        />
      ) : null}

      {tab === "context" ? (
        <ContextTab lab={lab} packDocument={packDocument} memoryPreview={memoryPreview} memoryRefreshing={memoryRefreshing} items={items} limits={limits} />
      ) : null}

      {tab === "media" ? (
        <MediaTab lab={lab} media={media} setMedia={setMedia} provider={provider} renderMediaPicker={renderMediaPicker} />
      ) : null}

      {tab === "compare" ? (
        <CompareTab enabled={enabled} primaryRoute={primaryRoute} comparison={comparison} setComparison={setComparison} routes={routes} setRoutes={setRoutes} />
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
