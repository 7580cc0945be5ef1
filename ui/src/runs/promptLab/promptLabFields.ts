// What the user has put into the Prompt Lab: its run target, texts, variables, media, tab and comparison routes.
// The Lab keeps these for as long as the page is shown, so a switch of the main area (Runs, Context, a logged
// comparison) that unmounts the composer does not lose them.
import { useCallback, useState, type SetStateAction } from "react";
import type { ModelProvider } from "../../lib/providers";
import { startRoutes, type EditableRoute } from "./comparisonRoutes";
import type { MediaAsset } from "./promptAssembly";
import { startVariables, type PromptVariable } from "./promptPresets";

export const OFFLINE_RUN_TARGET = "offline";

export type PromptLabTab = "compose" | "context" | "media" | "compare";

export interface PromptLabFields {
  providers: ModelProvider[];
  target: { targetId: string; model: string };
  systemInstructions: string;
  template: string;
  userGoal: string;
  variables: PromptVariable[];
  /** The Compose tab's Edit/Preview switch. */
  preview: boolean;
  tab: PromptLabTab;
  media: MediaAsset[];
  comparison: boolean;
  routes: EditableRoute[];
}

/** The first enabled provider with its default model, else the offline baseline; a disabled provider is never chosen. */
export function startRunTarget(providers: readonly ModelProvider[]): { targetId: string; model: string } {
  const provider = providers.find((entry) => entry.enabled);
  return provider != null ? { targetId: provider.id, model: provider.defaultModel || "baseline" } : { targetId: OFFLINE_RUN_TARGET, model: "baseline" };
}

export function startPromptLabFields(providers: readonly ModelProvider[]): PromptLabFields {
  return {
    providers: [...providers],
    target: startRunTarget(providers),
    systemInstructions: "",
    template: "",
    userGoal: "",
    variables: startVariables(),
    preview: false,
    tab: "compose",
    media: [],
    comparison: false,
    routes: startRoutes(),
  };
}

export interface PromptLabFieldsState {
  fields: PromptLabFields;
  setField: <K extends keyof PromptLabFields>(key: K, value: SetStateAction<PromptLabFields[K]>) => void;
}

export function usePromptLabFields(providers: readonly ModelProvider[]): PromptLabFieldsState {
  const [fields, setFields] = useState(() => startPromptLabFields(providers));
  const setField = useCallback(<K extends keyof PromptLabFields>(key: K, value: SetStateAction<PromptLabFields[K]>) => {
    setFields((current) => {
      const next = typeof value === "function" ? (value as (previous: PromptLabFields[K]) => PromptLabFields[K])(current[key]) : value;
      return Object.is(next, current[key]) ? current : { ...current, [key]: next };
    });
  }, []);
  return { fields, setField };
}
