// Model routes of the Prompt Lab: the primary route of the run target, the comparison routes as the user edits
// them, and their normalised form for logging.

export type RouteMode = "offline" | "local" | "online";

export interface RouteRecord {
  mode: string;
  provider: string | null;
  model: string | null;
  label: string | null;
}

export interface RouteProvider {
  id: string;
  defaultModel: string;
  capabilities: { local: boolean };
}

export function providerMode(provider: RouteProvider | null | undefined): RouteMode {
  if (!provider) return "offline";
  return provider.capabilities.local ? "local" : "online";
}

/** The route of a provider (or of none) with the typed model text and a label. */
export function routeOfProvider(provider: RouteProvider | null | undefined, modelText: string, label: string | null): RouteRecord {
  const typed = modelText.trim();
  if (!provider) return { mode: "offline", provider: null, model: typed || "baseline", label };
  return { mode: providerMode(provider), provider: provider.id, model: typed || provider.defaultModel || null, label };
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
export function routesOfEnabledProviders(enabled: readonly RouteProvider[], primary: RouteRecord): RouteRecord[] {
  const labels = ["A", "B", "C", "D"];
  const routes = enabled.slice(0, 4).map((provider, index) => routeOfProvider(provider, "", labels[index]));
  return routes.length >= 2 ? routes : [primary, baselineRouteB()];
}

function blankToNull(value: string | null | undefined): string | null {
  const trimmed = (value ?? "").trim();
  return trimmed === "" ? null : trimmed;
}

/** Trimmed fields (blank ones null), mode defaulting to offline; routes without model and provider dropped. */
export function normalizeRoutes(routes: readonly RouteRecord[]): RouteRecord[] {
  return routes
    .map((route) => ({
      mode: blankToNull(route.mode) ?? "offline",
      provider: blankToNull(route.provider),
      model: blankToNull(route.model),
      label: blankToNull(route.label),
    }))
    .filter((route) => route.model != null || route.provider != null);
}

/** Routes that count for a comparison: a non-blank model or provider. */
export function usableRouteCount(routes: readonly RouteRecord[]): number {
  return routes.filter((route) => blankToNull(route.model) != null || blankToNull(route.provider) != null).length;
}

export const ROUTE_VALIDATION_ERROR = "Route failed validation: provider/model is required.";

export function routeStatus(route: RouteRecord): { status: "queued" | "failed"; errorText: string | null } {
  return blankToNull(route.model) != null || blankToNull(route.provider) != null
    ? { status: "queued", errorText: null }
    : { status: "failed", errorText: ROUTE_VALIDATION_ERROR };
}

export function routeRunTitle(runTitle: string, route: RouteRecord, index: number): string {
  const name = blankToNull(route.label) ?? blankToNull(route.model) ?? blankToNull(route.provider) ?? `route-${index + 1}`;
  return `${runTitle} [${name}]`;
}
