// Model routes of the Prompt Lab: the primary route of the run target, the comparison routes as the user edits
// them, and their normalised form for logging.

import { routeForProvider, type RouteRecord } from "../../lib/executeModelRun";
import type { ModelProvider } from "../../lib/providers";

export type { RouteRecord };

/** A route as the Compare tab edits it: any text in every field until it is normalised. */
export interface EditableRoute {
  mode: string;
  provider: string | null;
  model: string | null;
  label: string | null;
}

export function startRoutes(): RouteRecord[] {
  return [
    { mode: "offline", provider: null, model: "baseline", label: "A" },
    { mode: "offline", provider: null, model: "candidate", label: "B" },
  ];
}

export function baselineRouteB(): RouteRecord {
  return { mode: "offline", provider: null, model: "baseline", label: "B" };
}

/** "Use Enabled Providers": up to four providers as routes A to D; with fewer than two, primary and baseline. */
export function routesOfEnabledProviders(enabled: readonly ModelProvider[], primary: RouteRecord): RouteRecord[] {
  const labels = ["A", "B", "C", "D"];
  const routes = enabled.slice(0, 4).map((provider, index) => routeForProvider(provider, "", labels[index]));
  return routes.length >= 2 ? routes : [primary, baselineRouteB()];
}

function blankToNull(value: string | null | undefined): string | null {
  const trimmed = (value ?? "").trim();
  return trimmed === "" ? null : trimmed;
}

/** Trimmed fields (blank ones null), mode defaulting to offline; routes without model and provider dropped. */
export function normalizeRoutes(routes: readonly EditableRoute[]): RouteRecord[] {
  return routes
    .map((route): RouteRecord => ({
      mode: (blankToNull(route.mode) ?? "offline") as RouteRecord["mode"],
      provider: blankToNull(route.provider),
      model: blankToNull(route.model),
      label: blankToNull(route.label),
    }))
    .filter((route) => route.model != null || route.provider != null);
}

/** Routes that count for a comparison: a non-blank model or provider. */
export function usableRouteCount(routes: readonly EditableRoute[]): number {
  return routes.filter((route) => blankToNull(route.model) != null || blankToNull(route.provider) != null).length;
}

export const ROUTE_VALIDATION_ERROR = "Route failed validation: provider/model is required.";

export function routeStatus(route: EditableRoute): { status: "queued" | "failed"; errorText: string | null } {
  return blankToNull(route.model) != null || blankToNull(route.provider) != null
    ? { status: "queued", errorText: null }
    : { status: "failed", errorText: ROUTE_VALIDATION_ERROR };
}

export function routeRunTitle(runTitle: string, route: EditableRoute, index: number): string {
  const name = blankToNull(route.label) ?? blankToNull(route.model) ?? blankToNull(route.provider) ?? `route-${index + 1}`;
  return `${runTitle} [${name}]`;
}
