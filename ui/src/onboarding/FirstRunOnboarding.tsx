import { useState } from "react";
import { Link } from "react-router-dom";
import { ArrowRight, BookOpen, Brain, FileText, Lock, Settings, Shield, Sparkles } from "lucide-react";
import Button from "../components/Button";
import type { IconComponent } from "../components/iconTypes";
import CapsuleCard from "../capsule/CapsuleCard";
import { useCapsuleStore } from "../capsule/capsuleStore";
import { loadControlSettings } from "../lib/appSettings";
import { loadProviders } from "../lib/providers";
import SetupCard from "../components/SetupCard";
import { applySafeDefaults, SAFE_DEFAULTS_NOTICE } from "./applySafeDefaults";
import { LINK_BUTTON_CLASSES } from "../components/linkButton";

export { applySafeDefaults } from "./applySafeDefaults";
export { default as FirstRunChecklist, ONBOARDING_DISMISSED_KEY } from "./FirstRunChecklist";

interface WorkflowLink {
  to: string;
  icon: IconComponent;
  title: string;
  text: string;
}

const FIRST_WORKFLOW: WorkflowLink[] = [
  {
    to: "/library",
    icon: BookOpen,
    title: "Import Library Data",
    text: "Bring in ChatGPT, Claude, Grok, books, documents, and media as source-like material.",
  },
  {
    to: "/projects",
    icon: FileText,
    title: "Create A Project",
    text: "Work on editable copies, new threads, notes, and active research.",
  },
  {
    to: "/memory",
    icon: Brain,
    title: "Review Memory",
    text: "Save durable preferences, rules, commitments, and heuristics with provenance.",
  },
  {
    to: "/lab",
    icon: ArrowRight,
    title: "Try The Lab",
    text: "Run local models with context preview, media references, and response provenance.",
  },
];

function StatusRow({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="flex items-center justify-between gap-3 border-b border-slate-100 py-1 text-sm last:border-b-0 dark:border-slate-800">
      <span className="text-slate-600 dark:text-slate-400">{label}</span>
      <span className="font-medium text-slate-900 dark:text-slate-100">{value}</span>
    </div>
  );
}

/** The first-run view shown in place of the routes until a capsule is open. */
export default function FirstRunOnboarding() {
  const capsuleError = useCapsuleStore((state) => state.error);
  const [notice, setNotice] = useState("");
  const [settings, setSettings] = useState(loadControlSettings);
  const [providers, setProviders] = useState(loadProviders);

  const { privacy, contextPack } = settings;
  const defaultsDone =
    privacy.allowRemoteProviders === false &&
    privacy.directDgxWriteEnabled === false &&
    contextPack.showPreviewBeforeModelCall === true;
  const enabled = providers.filter((provider) => provider.enabled);
  const localCount = enabled.filter((provider) => provider.capabilities.local === true).length;
  const remoteCount = enabled.length - localCount;

  return (
    <div className="min-h-full bg-slate-50 px-4 py-6 sm:px-6 dark:bg-slate-950">
      <div className="mx-auto flex max-w-6xl flex-col gap-6">
        <header className="rounded-xl border border-slate-200 bg-white p-5 shadow-sm dark:border-slate-800 dark:bg-slate-900">
          <div className="flex items-center gap-3">
            <span className="flex h-11 w-11 shrink-0 items-center justify-center rounded-xl bg-linear-to-br from-blue-600 to-emerald-500 text-white">
              <Brain aria-hidden="true" className="h-6 w-6" />
            </span>
            <div className="min-w-0">
              <h1 className="text-xl font-semibold text-slate-900 dark:text-slate-100">Set Up Quillmark</h1>
              <p className="text-sm text-slate-600 dark:text-slate-400">
                A short local-first setup for capsules, model privacy, and your first workflow.
              </p>
            </div>
          </div>
          {notice ? (
            <p
              role="status"
              className="mt-4 rounded-lg border border-green-300 bg-green-50 px-3 py-2 text-sm text-green-800 dark:border-green-800 dark:bg-green-950/40 dark:text-green-200"
            >
              {notice}
            </p>
          ) : null}
          {capsuleError ? (
            <p
              role="alert"
              className="mt-4 rounded-lg border border-red-300 bg-red-50 px-3 py-2 text-sm break-words text-red-800 dark:border-red-800 dark:bg-red-950/40 dark:text-red-200"
            >
              {capsuleError}
            </p>
          ) : null}
        </header>

        <div className="grid gap-4 lg:grid-cols-3">
          <CapsuleCard />

          <SetupCard
            icon={Shield}
            title="Confirm Local-First Defaults"
            description="Keep remote calls and direct DGX writes off until you deliberately enable them."
            done={defaultsDone}
          >
            <div>
              <StatusRow label="Remote providers" value={privacy.allowRemoteProviders ? "allowed" : "blocked"} />
              <StatusRow label="Direct DGX write" value={privacy.directDgxWriteEnabled ? "enabled" : "off"} />
              <StatusRow label="Context preview" value={contextPack.showPreviewBeforeModelCall ? "on" : "off"} />
            </div>
            <Button
              variant="secondary"
              onClick={() => {
                applySafeDefaults();
                // Show what was just stored rather than the values read when the view opened.
                setSettings(loadControlSettings());
                setProviders(loadProviders());
                setNotice(SAFE_DEFAULTS_NOTICE);
              }}
            >
              <Lock aria-hidden="true" className="h-4 w-4" />
              Apply Safe Defaults
            </Button>
          </SetupCard>

          <SetupCard
            icon={Settings}
            title="Choose Model Routing"
            description="Local Ollama is the safest first route. Remote providers can stay configured but disabled."
            done={localCount > 0}
          >
            <div>
              <StatusRow label="Local providers" value={localCount} />
              <StatusRow label="Remote providers enabled" value={remoteCount} />
            </div>
            <Link to="/settings" className={LINK_BUTTON_CLASSES}>
              Open Provider Settings
            </Link>
          </SetupCard>
        </div>

        <section aria-labelledby="first-workflow-heading" className="flex flex-col gap-3">
          <div>
            <h2
              id="first-workflow-heading"
              className="flex items-center gap-2 text-base font-semibold text-slate-900 dark:text-slate-100"
            >
              <Sparkles aria-hidden="true" className="h-4 w-4 text-blue-600 dark:text-blue-400" />
              First Workflow
            </h2>
            <p className="mt-1 text-sm text-slate-600 dark:text-slate-400">
              Start with source material, copy what you want to alter into Projects, then let reviewed memory build up
              from evidence.
            </p>
          </div>
          <div className="grid gap-3 md:grid-cols-2 xl:grid-cols-4">
            {FIRST_WORKFLOW.map(({ to, icon: Icon, title, text }) => (
              <Link
                key={to}
                to={to}
                className="group flex min-w-0 flex-col gap-2 rounded-xl border border-slate-200 bg-white p-4 hover:border-blue-400 hover:shadow-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 dark:border-slate-800 dark:bg-slate-900 dark:hover:border-blue-500"
              >
                <Icon aria-hidden="true" className="h-5 w-5 text-blue-600 dark:text-blue-400" />
                <span className="text-sm font-semibold text-slate-900 dark:text-slate-100">{title}</span>
                <span className="text-sm text-slate-600 dark:text-slate-400">{text}</span>
              </Link>
            ))}
          </div>
        </section>
      </div>
    </div>
  );
}
