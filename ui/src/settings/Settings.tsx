import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { RefreshCw } from "lucide-react";
import Button from "../components/Button";
import PageHeader from "../components/PageHeader";
import StatusBanner from "../components/StatusBanner";
import CapsuleSettingsPanel from "../capsule/CapsuleSettingsPanel";
import { getCapsuleStatus } from "../capsule/capsuleCommands";
import { useCapsuleStore } from "../capsule/capsuleStore";
import { capsuleStatusText } from "../capsule/capsuleText";
import type { CapsuleStatus } from "../capsule/capsuleTypes";
import {
  getLocalApiStatus,
  type ExportProfile,
  type LocalMemoryApiStatus,
  type MemoryExportResult,
} from "../lib/memoryCommands";
import { failureText } from "../lib/failureText";
import { loadControlSettings, type ControlSettings } from "../lib/appSettings";
import { countProviderKeys, getCredentialStatus, loadProviders, type ModelProvider } from "../lib/providers";
import { buildSharingChecks } from "../readiness/readinessChecks";
import AboutTab from "./AboutTab";
import ExportBundleModal from "../memory/ExportBundleModal";
import { ContextPacksTab, MemoryPolicyTab, PrivacyTab } from "./PolicyTabs";
import { DiagnosticsTab, ExportTab, LocalApiTab } from "./OperationsTabs";
import ProvidersTab from "./ProvidersTab";
import {
  CAPSULE_STATUS_FAILED,
  clearKeys,
  exportWithProfile,
  saveSettingsAndKeys,
  toggleLocalApi,
  type Outcome,
} from "./settingsActions";
import { SETTINGS_TABS, type SettingsTabId } from "./settingsTabs";

type BusyAction = "settings" | "credentials" | "api" | "export";

/** The Settings page: edits providers and control settings in memory and saves both with one button. */
export default function Settings() {
  const [tab, setTab] = useState<SettingsTabId>("about");
  const [capsuleStatus, setCapsuleStatus] = useState<CapsuleStatus | null>(null);
  // The line below the capsule list claims no state before its read answered, and shows a failed read as such.
  const [capsuleRead, setCapsuleRead] = useState<"loading" | "loaded" | "failed">("loading");
  const { runtimeStatus } = useCapsuleStore();
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [providers, setProviders] = useState<ModelProvider[]>(loadProviders);
  const [settings, setSettings] = useState<ControlSettings>(loadControlSettings);
  const [apiStatus, setApiStatus] = useState<LocalMemoryApiStatus | null>(null);
  const [lastExport, setLastExport] = useState<MemoryExportResult | null>(null);
  const [busy, setBusy] = useState<BusyAction | null>(null);
  const [exportProfile, setExportProfile] = useState<ExportProfile | null>(null);
  const tabRefs = useRef(new Map<SettingsTabId, HTMLButtonElement>());

  const enabledProviders = useMemo(() => providers.filter((provider) => provider.enabled), [providers]);
  const remoteCount = enabledProviders.filter((provider) => provider.capabilities?.local === false).length;
  const keyCount = countProviderKeys(providers);
  const sharing = useMemo(
    () => buildSharingChecks({ providers, controlSettings: settings, apiStatus }),
    [providers, settings, apiStatus],
  );
  const credentialStatus = getCredentialStatus();

  // The answers land in callbacks, so a load started by the mount effect never sets state while it runs.
  const loadCapsuleStatus = () =>
    getCapsuleStatus().then(
      (status) => {
        setCapsuleStatus(status);
        setCapsuleRead("loaded");
        setError(null);
      },
      (failure) => {
        console.error(failure);
        setCapsuleRead((read) => (read === "loaded" ? read : "failed"));
        setError(CAPSULE_STATUS_FAILED);
      },
    );

  // A capsule created or unlocked in the list above changes the open capsule: the line follows it.
  const [followedStatus, setFollowedStatus] = useState(runtimeStatus);
  if (followedStatus !== runtimeStatus) {
    setFollowedStatus(runtimeStatus);
    if (runtimeStatus != null) {
      setCapsuleStatus(runtimeStatus);
      setCapsuleRead("loaded");
    }
  }

  const loadApiStatus = () =>
    getLocalApiStatus().then(setApiStatus, (failure) => setError(failureText(failure)));

  // Both loads start together; neither waits for the other.
  useEffect(() => {
    void loadCapsuleStatus();
    void loadApiStatus();
  }, []);

  const run = async (action: BusyAction, work: () => Promise<Outcome>) => {
    setBusy(action);
    setError(null);
    const outcome = await work();
    if (outcome.success !== undefined) setSuccess(outcome.success);
    if (outcome.error !== undefined) setError(outcome.error);
    setBusy(null);
  };

  const saveAll = () => run("settings", () => saveSettingsAndKeys(providers, settings));

  const clearAllKeys = () =>
    run("credentials", async () => {
      const outcome = await clearKeys(providers);
      if (outcome.providers) setProviders(outcome.providers);
      return outcome;
    });

  const toggleApi = () =>
    run("api", async () => {
      const outcome = await toggleLocalApi(apiStatus, settings.localApiPort);
      if (outcome.status) setApiStatus(outcome.status);
      return outcome;
    });

  const exportBundleWith = (profile: ExportProfile, directory: string | null) =>
    run("export", async () => {
      const outcome = await exportWithProfile(profile, directory, settings);
      if (outcome.result) setLastExport(outcome.result);
      return outcome;
    });

  const updateProvider = (id: string, patch: Partial<ModelProvider>) =>
    setProviders((list) => list.map((provider) => (provider.id === id ? { ...provider, ...patch } : provider)));

  const onTabKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
    let next: number | undefined;
    if (step !== undefined) next = (index + step + SETTINGS_TABS.length) % SETTINGS_TABS.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = SETTINGS_TABS.length - 1;
    if (next === undefined) return;
    event.preventDefault();
    const id = SETTINGS_TABS[next].id;
    setTab(id);
    tabRefs.current.get(id)?.focus();
  };

  const current = SETTINGS_TABS.find((entry) => entry.id === tab) ?? SETTINGS_TABS[0];

  let body;
  switch (tab) {
    case "about":
      body = <AboutTab />;
      break;
    case "capsules":
      body = (
        <div className="flex flex-col gap-4">
          <CapsuleSettingsPanel />
          <div className="flex flex-col gap-3 rounded-xl border border-slate-200 bg-white p-4 @xl:flex-row @xl:items-center @xl:justify-between dark:border-slate-800 dark:bg-slate-900">
            <p className="min-w-0 text-sm wrap-anywhere text-slate-700 dark:text-slate-300">
              {capsuleRead === "loaded" ? capsuleStatusText(capsuleStatus) : capsuleRead === "loading" ? "Reading capsule status..." : CAPSULE_STATUS_FAILED}
            </p>
            <Button variant="secondary" className="shrink-0" onClick={() => void loadCapsuleStatus()}>
              <RefreshCw aria-hidden="true" className="h-4 w-4" />
              {capsuleRead === "failed" ? "Retry" : "Refresh"}
            </Button>
          </div>
        </div>
      );
      break;
    case "providers":
      body = (
        <ProvidersTab
          providers={providers}
          credentialStatus={credentialStatus}
          keyCount={keyCount}
          clearing={busy === "credentials"}
          onChangeProvider={updateProvider}
          onClearKeys={() => void clearAllKeys()}
        />
      );
      break;
    case "memory":
      body = <MemoryPolicyTab settings={settings} onChange={setSettings} />;
      break;
    case "context":
      body = <ContextPacksTab settings={settings} onChange={setSettings} />;
      break;
    case "sync":
      body = (
        <ExportTab
          settings={settings}
          onChange={setSettings}
          exporting={busy === "export"}
          lastExport={lastExport}
          onOpenExport={setExportProfile}
        />
      );
      break;
    case "api":
      body = (
        <LocalApiTab
          settings={settings}
          onChange={setSettings}
          apiStatus={apiStatus}
          busy={busy === "api"}
          onToggle={() => void toggleApi()}
          onRefresh={() => void loadApiStatus()}
        />
      );
      break;
    case "privacy":
      body = <PrivacyTab settings={settings} onChange={setSettings} />;
      break;
    case "diagnostics":
      body = (
        <DiagnosticsTab
          sharing={sharing}
          onClearKeys={() => void clearAllKeys()}
          capsuleStatus={capsuleStatus}
          enabledProviders={enabledProviders}
          remoteCount={remoteCount}
          settings={settings}
          apiStatus={apiStatus}
          keyCount={keyCount}
          lastExport={lastExport}
        />
      );
      break;
  }

  return (
    // Laid out by the width the page gets, not the window's: the navigation sidebar takes a share of it.
    <div className="@container">
      <div className="flex flex-col gap-6 p-4 sm:p-6 @3xl:flex-row @3xl:items-start">
        <aside className="flex shrink-0 flex-col gap-3 @3xl:w-56">
          <div>
            <h2 className="text-lg font-semibold text-slate-900 dark:text-slate-100">Settings</h2>
            <p className="text-sm text-slate-500 dark:text-slate-400">Portable local-first control center.</p>
          </div>
          <div role="tablist" aria-label="Settings sections" className="flex flex-wrap gap-1 @3xl:flex-col">
            {SETTINGS_TABS.map(({ id, label, icon: Icon }, index) => {
              const selected = id === tab;
              return (
                <button
                  key={id}
                  ref={(element) => {
                    if (element) tabRefs.current.set(id, element);
                    else tabRefs.current.delete(id);
                  }}
                  type="button"
                  role="tab"
                  id={`settings-tab-${id}`}
                  aria-selected={selected}
                  aria-controls="settings-tab-panel"
                  tabIndex={selected ? 0 : -1}
                  onClick={() => setTab(id)}
                  onKeyDown={(event) => onTabKeyDown(event, index)}
                  className={`flex items-center gap-2 rounded-lg border px-3 py-2 text-left text-sm font-medium focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 ${
                    selected
                      ? "border-blue-300 bg-blue-50 text-blue-800 dark:border-blue-700 dark:bg-blue-950/50 dark:text-blue-200"
                      : "border-transparent text-slate-700 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800"
                  }`}
                >
                  <Icon aria-hidden="true" className="h-4 w-4 shrink-0" />
                  {label}
                </button>
              );
            })}
          </div>
          <div className="hidden rounded-xl border border-slate-200 bg-slate-50 p-3 text-sm @3xl:block dark:border-slate-800 dark:bg-slate-900">
            <p className="font-medium text-slate-900 dark:text-slate-100">{enabledProviders.length} provider(s) enabled</p>
            <p className="mt-1 text-slate-600 dark:text-slate-400">
              {remoteCount > 0 && settings.privacy.allowRemoteProviders !== true
                ? "Remote providers configured but blocked by privacy settings."
                : "Remote calls obey privacy settings."}
            </p>
          </div>
        </aside>

        <div className="flex min-w-0 flex-1 flex-col gap-4">
          <PageHeader
            icon={current.icon}
            title={current.label}
            description="Settings are local to this app install unless explicitly exported."
            actions={
              <Button className="whitespace-nowrap" disabled={busy === "settings"} onClick={() => void saveAll()}>
                {busy === "settings" ? "Saving..." : "Save Settings"}
              </Button>
            }
          />
          {success ? <StatusBanner tone="success">{success}</StatusBanner> : null}
          {error ? <StatusBanner tone="error">{error}</StatusBanner> : null}
          <div role="tabpanel" id="settings-tab-panel" aria-labelledby={`settings-tab-${tab}`} className="@container min-w-0">
            {body}
          </div>
        </div>

        <ExportBundleModal
          isOpen={exportProfile !== null}
          defaultProfile={exportProfile ?? "portable"}
          portableDir={String(settings.sync.exportDir ?? "")}
          dgxDir={String(settings.sync.dgxExportDir ?? "")}
          directDgxWriteEnabled={settings.privacy.directDgxWriteEnabled === true}
          onClose={() => setExportProfile(null)}
          onExport={exportBundleWith}
        />
      </div>
    </div>
  );
}
