import { useMemo, useRef, useState, type KeyboardEvent } from "react";
import { RefreshCw } from "lucide-react";
import Button from "../components/Button";
import PageHeader from "../components/PageHeader";
import StatusBanner from "../components/StatusBanner";
import CapsuleSettingsPanel from "../capsule/CapsuleSettingsPanel";
import { capsuleStatusText } from "../capsule/capsuleText";
import type { ExportProfile } from "../lib/memoryCommands";
import { countProviderKeys, getCredentialStatus } from "../lib/providers";
import { buildSharingChecks } from "../readiness/readinessChecks";
import AboutTab from "./AboutTab";
import ExportBundleModal from "../memory/ExportBundleModal";
import { ContextPacksTab, MemoryPolicyTab, PrivacyTab } from "./PolicyTabs";
import { DiagnosticsTab, ExportTab, LocalApiTab } from "./OperationsTabs";
import ProvidersTab from "./ProvidersTab";
import { CAPSULE_STATUS_FAILED } from "./settingsActions";
import { SETTINGS_TABS, type SettingsTabId } from "./settingsTabs";
import { useSettingsPage } from "./useSettingsPage";

/** The Settings page: edits providers and control settings in memory and saves both with one button. */
export default function Settings() {
  const [tab, setTab] = useState<SettingsTabId>("about");
  const data = useSettingsPage();
  const { capsuleStatus, capsuleRead, error, success, providers, settings, setSettings, apiStatus, lastExport, busy } = data;
  const [exportProfile, setExportProfile] = useState<ExportProfile | null>(null);

  const enabledProviders = useMemo(() => providers.filter((provider) => provider.enabled), [providers]);
  const remoteCount = enabledProviders.filter((provider) => provider.capabilities?.local === false).length;
  const keyCount = countProviderKeys(providers);
  const sharing = useMemo(
    () => buildSharingChecks({ providers, controlSettings: settings, apiStatus }),
    [providers, settings, apiStatus],
  );
  const credentialStatus = getCredentialStatus();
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
            <Button variant="secondary" className="shrink-0" onClick={() => void data.loadCapsuleStatus()}>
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
          onChangeProvider={data.updateProvider}
          onClearKeys={() => void data.clearAllKeys()}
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
          onToggle={() => void data.toggleApi()}
          onRefresh={() => void data.loadApiStatus()}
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
          onClearKeys={() => void data.clearAllKeys()}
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
          <SettingsTabList tab={tab} onTab={setTab} />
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
              <Button className="whitespace-nowrap" disabled={busy === "settings"} onClick={() => void data.saveAll()}>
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
          onExport={data.exportBundleWith}
        />
      </div>
    </div>
  );
}

/** The sections as tabs: the arrow keys, Home and End move between them and show the one they reach. */
function SettingsTabList({ tab, onTab }: { tab: SettingsTabId; onTab: (id: SettingsTabId) => void }) {
  const tabRefs = useRef(new Map<SettingsTabId, HTMLButtonElement>());

  const onTabKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
    let next: number | undefined;
    if (step !== undefined) next = (index + step + SETTINGS_TABS.length) % SETTINGS_TABS.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = SETTINGS_TABS.length - 1;
    if (next === undefined) return;
    event.preventDefault();
    const id = SETTINGS_TABS[next].id;
    onTab(id);
    tabRefs.current.get(id)?.focus();
  };

  return (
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
            onClick={() => onTab(id)}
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
  );
}
