// The Lab's chat target and what follows from it: the provider registry and the control settings as last read,
// the chosen provider and model, its route, its label and whether remote calls block it.
import { useEffect, useMemo, useState } from "react";
import { loadControlSettings, type ControlSettings } from "../../lib/appSettings";
import { loadProviders, type ModelProvider } from "../../lib/providers";
import { chatRoute, defaultModelOf, initialTarget, isRemoteBlocked, OFFLINE_TARGET, targetLabel, targetProvider, type ChatTarget } from "../chatTarget";
import type { RouteRecord } from "../../lib/executeModelRun";

export function useChatTarget() {
  const [providers, setProviders] = useState<ModelProvider[]>(() => loadProviders());
  const [target, setTarget] = useState<ChatTarget>(() => initialTarget(loadProviders()));
  const [settings, setSettings] = useState<ControlSettings>(() => loadControlSettings());

  // Settings follow changes made in another window of the page.
  useEffect(() => {
    const onStorage = () => setSettings(loadControlSettings());
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  const allowRemote = settings.privacy.allowRemoteProviders === true;
  const route: RouteRecord = useMemo(() => chatRoute(providers, target), [providers, target]);

  const changeTarget = (targetId: string) => {
    const provider = targetProvider(providers, targetId);
    setTarget({ targetId, model: targetId === OFFLINE_TARGET ? "baseline" : defaultModelOf(provider) });
  };

  const changeModel = (model: string) => setTarget((current) => ({ ...current, model }));

  /** Re-reads the registry; a target that is no longer an enabled provider moves to the start target. */
  const refreshProviders = () => {
    const fresh = loadProviders();
    setProviders(fresh);
    if (target.targetId !== OFFLINE_TARGET && !fresh.some((provider) => provider.id === target.targetId && provider.enabled)) {
      setTarget(initialTarget(fresh));
    }
  };

  return {
    providers,
    target,
    settings,
    allowRemote,
    route,
    label: targetLabel(providers, target),
    remoteBlocked: isRemoteBlocked(targetProvider(providers, target.targetId), allowRemote),
    changeTarget,
    changeModel,
    refreshProviders,
  };
}

export type LabChatTarget = ReturnType<typeof useChatTarget>;
