// The four tabs of the Prompt Lab composer. Each shows and edits the fields it is given; the composer holds them.
import type { Dispatch, ReactNode, SetStateAction } from "react";
import { Link } from "react-router-dom";
import Button from "../../components/Button";
import StatusBanner from "../../components/StatusBanner";
import { TextAreaField } from "../../components/fields";
import type { ModelProvider } from "../../lib/providers";
import type { PackDocument, SavedMemoryInjection } from "../../lib/contextPack";
import { providerMode, type RouteRecord } from "../../lib/executeModelRun";
import type { LabPageContext } from "../labViews";
import { itemDetail, scopeCounts, type PreviewItem } from "../memoryPreview";
import { routesOfEnabledProviders, type EditableRoute } from "./comparisonRoutes";
import type { MediaAsset } from "./promptAssembly";
import { OFFLINE_RUN_TARGET } from "./promptLabFields";
import { PROMPT_PRESETS, newVariableId, type PromptVariable } from "./promptPresets";
import { FileName } from "../../components/ImportedName";

const OFFLINE = OFFLINE_RUN_TARGET;
export const inputClass = "w-full rounded-md border border-slate-300 bg-white px-2 py-1 text-sm dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100";
export const labelClass = "text-xs font-medium text-slate-700 dark:text-slate-200";

type Setter<T> = Dispatch<SetStateAction<T>>;

export interface ComposeTabProps {
  applyPreset: (presetId: string) => void;
  preview: boolean;
  setPreview: (value: boolean) => void;
  prompt: string;
  variables: PromptVariable[];
  setVariables: Setter<PromptVariable[]>;
  systemInstructions: string;
  setSystemInstructions: (value: string) => void;
  template: string;
  setTemplate: (value: string) => void;
  userGoal: string;
  setUserGoal: (value: string) => void;
}

export function ComposeTab({ applyPreset, preview, setPreview, prompt, variables, setVariables, systemInstructions, setSystemInstructions, template, setTemplate, userGoal, setUserGoal }: ComposeTabProps) {
  return (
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
          <TextAreaField
            compact
            label="System Instructions"
            rows={3}
            placeholder="Define AI role and behavior..."
            value={systemInstructions}
            onChange={setSystemInstructions}
          />
          <TextAreaField
            compact
            label="Template"
            hint="(use {{ varName }})"
            rows={4}
            placeholder="Write in {{tone}} and format as {{format}}..."
            value={template}
            onChange={setTemplate}
          />
          <TextAreaField compact label="User Goal" rows={2} placeholder="What do you want to achieve?" value={userGoal} onChange={setUserGoal} />
        </>
      )}
    </div>
  );
}

export interface ContextTabProps {
  lab: LabPageContext;
  packDocument: Partial<PackDocument> | null;
  memoryPreview: SavedMemoryInjection | null;
  memoryRefreshing: boolean;
  items: PreviewItem[];
  limits: { maxSavedMemories: number; maxSavedMemoryChars: number };
}

export function ContextTab({ lab, packDocument, memoryPreview, memoryRefreshing, items, limits }: ContextTabProps) {
  const scope = packDocument?.scope;
  return (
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
  );
}

export interface MediaTabProps {
  lab: LabPageContext;
  media: MediaAsset[];
  setMedia: Setter<MediaAsset[]>;
  provider: ModelProvider | null;
  renderMediaPicker?: (onSelect: (asset: MediaAsset) => void) => ReactNode;
}

export function MediaTab({ lab, media, setMedia, provider, renderMediaPicker }: MediaTabProps) {
  return (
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
            <FileName name={asset.file_name} /> ×
          </button>
        ))}
      </div>
      {provider != null && !provider.capabilities.local && lab.settings.privacy.warnBeforeRemoteMedia ? (
        <StatusBanner tone="warning">
          Remote media warning: this run target is remote. Confirm privacy before sending image or video references.
        </StatusBanner>
      ) : null}
    </div>
  );
}

export interface CompareTabProps {
  enabled: ModelProvider[];
  primaryRoute: RouteRecord;
  comparison: boolean;
  setComparison: (value: boolean) => void;
  routes: EditableRoute[];
  setRoutes: Setter<EditableRoute[]>;
}

export function CompareTab({ enabled, primaryRoute, comparison, setComparison, routes, setRoutes }: CompareTabProps) {
  return (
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
  );
}
