import { useId } from "react";
import { KeyRound } from "lucide-react";
import Button from "../components/Button";
import type { CredentialStoreStatus, ModelProvider, ProviderCapabilities } from "../lib/providers";
import { CAPABILITY_FLAGS } from "./settingsTabs";
import Card from "../components/Card";
import { CheckboxField, TextField } from "../components/fields";

export interface ProvidersTabProps {
  providers: ModelProvider[];
  credentialStatus: CredentialStoreStatus;
  keyCount: number;
  clearing: boolean;
  onChangeProvider: (id: string, patch: Partial<ModelProvider>) => void;
  onClearKeys: () => void;
}

function ProviderCard({
  provider,
  onChange,
}: {
  provider: ModelProvider;
  onChange: (patch: Partial<ModelProvider>) => void;
}) {
  const headingId = useId();
  const setFlag = (flag: keyof ProviderCapabilities, value: boolean) =>
    onChange({ capabilities: { ...provider.capabilities, [flag]: value } });

  return (
    <section
      aria-labelledby={headingId}
      className="flex flex-col gap-3 rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-800 dark:bg-slate-900"
    >
      <div className="flex flex-wrap items-baseline justify-between gap-2">
        <h2 id={headingId} className="text-sm font-semibold text-slate-900 dark:text-slate-100">
          {provider.label}
        </h2>
        <span className="rounded bg-slate-100 px-1.5 py-0.5 font-mono text-xs text-slate-600 dark:bg-slate-800 dark:text-slate-300">
          {provider.kind}
        </span>
      </div>
      <CheckboxField label="Enabled" checked={provider.enabled} onChange={(enabled) => onChange({ enabled })} />
      <div className="grid gap-3 @2xl:grid-cols-2">
        <TextField label="Base URL" value={provider.baseUrl} onChange={(baseUrl) => onChange({ baseUrl })} />
        <TextField
          label="Default model"
          value={provider.defaultModel}
          onChange={(defaultModel) => onChange({ defaultModel })}
        />
      </div>
      {provider.capabilities?.local === false ? (
        <TextField
          label="API key"
          type="password"
          autoComplete="off"
          placeholder="Stored locally"
          value={provider.apiKey ?? ""}
          onChange={(text) => onChange({ apiKey: text === "" ? null : text })}
        />
      ) : null}
      <fieldset>
        <legend className="mb-1 text-xs font-semibold tracking-wide text-slate-500 uppercase dark:text-slate-400">
          Capabilities
        </legend>
        <div className="grid grid-cols-2 gap-x-4 gap-y-1 @md:grid-cols-4">
          {CAPABILITY_FLAGS.map(({ flag, label }) => (
            <CheckboxField
              key={flag}
              label={label}
              checked={provider.capabilities?.[flag] === true}
              onChange={(value) => setFlag(flag, value)}
            />
          ))}
        </div>
      </fieldset>
    </section>
  );
}

export default function ProvidersTab({
  providers,
  credentialStatus,
  keyCount,
  clearing,
  onChangeProvider,
  onClearKeys,
}: ProvidersTabProps) {
  return (
    <div className="flex flex-col gap-4">
      <Card>
        <div className="flex flex-col gap-3 @xl:flex-row @xl:items-start @xl:justify-between">
          <div className="flex min-w-0 items-start gap-3">
            <KeyRound aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0 text-blue-600 dark:text-blue-400" />
            <div className="min-w-0 text-sm">
              <p className="text-slate-800 dark:text-slate-200">
                API keys are stored in {credentialStatus.backend}, never in capsule data or browser storage. They are
                not included in exports.
              </p>
              <p className="mt-1 break-words text-slate-600 dark:text-slate-400">
                {`Stored keys: ${keyCount}. `}
                {credentialStatus.available
                  ? "Secure credential storage is available."
                  : `Credential storage unavailable: ${credentialStatus.detail ?? "unknown error"}`}
              </p>
            </div>
          </div>
          <Button variant="secondary" className="shrink-0" disabled={keyCount === 0 || clearing} onClick={onClearKeys}>
            Clear Provider Keys
          </Button>
        </div>
      </Card>
      {providers.map((provider) => (
        <ProviderCard
          key={provider.id}
          provider={provider}
          onChange={(patch) => onChangeProvider(provider.id, patch)}
        />
      ))}
    </div>
  );
}
