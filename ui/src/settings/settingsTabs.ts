import { Brain, Database, Download, Info, Lock, Network, Settings as SettingsIcon, Shield, SlidersHorizontal } from "lucide-react";
import type { IconComponent } from "../components/iconTypes";
import type { ProviderCapabilities } from "../lib/providers";

export type SettingsTabId =
  | "about"
  | "capsules"
  | "providers"
  | "memory"
  | "context"
  | "sync"
  | "api"
  | "privacy"
  | "diagnostics";

export const SETTINGS_TABS: ReadonlyArray<{ id: SettingsTabId; label: string; icon: IconComponent }> = [
  { id: "about", label: "About / Data", icon: Info },
  { id: "capsules", label: "Capsules", icon: Database },
  { id: "providers", label: "Model Providers", icon: Brain },
  { id: "memory", label: "Memory Policy", icon: Shield },
  { id: "context", label: "Context Packs", icon: SlidersHorizontal },
  { id: "sync", label: "Export / DGX", icon: Download },
  { id: "api", label: "Local API", icon: Network },
  { id: "privacy", label: "Privacy", icon: Lock },
  { id: "diagnostics", label: "Diagnostics", icon: SettingsIcon },
];

export const CAPABILITY_FLAGS: ReadonlyArray<{ flag: keyof ProviderCapabilities; label: string }> = [
  { flag: "text", label: "Text" },
  { flag: "vision", label: "Vision" },
  { flag: "video", label: "Video" },
  { flag: "embeddings", label: "Embeddings" },
  { flag: "jsonMode", label: "JSON" },
  { flag: "toolCalling", label: "Tools" },
  { flag: "streaming", label: "Streaming" },
  { flag: "local", label: "Local" },
];
