// The Prompt Lab's prompt, built from its sections, and the review notes shown before it is logged.
import type { PromptVariable } from "./promptPresets";

export interface MediaAsset {
  id: number;
  file_name: string;
  mime_type: string;
  stored_path: string;
  source_provider: string;
}

export interface PromptParts {
  systemInstructions: string;
  /** The page's live pack, given only while the "context attached" flag is on. */
  attachedPack: string | null;
  media: readonly MediaAsset[];
  template: string;
  variables: readonly Pick<PromptVariable, "name" | "value">[];
  userGoal: string;
}

/** Every "{{name}}" replaced by the value, both taken as plain text (no pattern, no `$` replacement codes). */
export function fillTemplate(template: string, variables: readonly Pick<PromptVariable, "name" | "value">[]): string {
  let text = template;
  for (const variable of variables) {
    text = text.split(`{{${variable.name}}}`).join(variable.value);
  }
  return text;
}

/** One line per field: a line break inside an imported name must not start a section of its own. */
function oneLine(text: unknown): string {
  return String(text ?? "").replace(/[\r\n]+/g, " ");
}

export function mediaLine(asset: MediaAsset): string {
  return `- asset:${asset.id} ${oneLine(asset.file_name)} (${oneLine(asset.mime_type)}, ${oneLine(asset.source_provider)}) ${oneLine(asset.stored_path)}`;
}

export function assemblePrompt(parts: PromptParts): string {
  let text = "";
  if (parts.systemInstructions.trim() !== "") text += `[SYSTEM]\n${parts.systemInstructions.trim()}\n\n`;
  if (parts.attachedPack) text += `${parts.attachedPack}\n\n`;
  if (parts.media.length > 0) text += `[ATTACHED_MEDIA]\n${parts.media.map((asset) => `${mediaLine(asset)}\n`).join("")}\n`;
  if (parts.template.trim() !== "") text += `[TEMPLATE]\n${fillTemplate(parts.template, parts.variables).trim()}\n\n`;
  if (parts.userGoal.trim() !== "") text += `[GOAL]\n${parts.userGoal.trim()}`;
  return text.trim();
}

export interface ReviewInputs {
  hasThread: boolean;
  modelText: string;
  remoteBlocked: boolean;
  media: readonly Pick<MediaAsset, "mime_type">[];
  visionCapable: boolean;
  videoCapable: boolean;
  comparisonEnabled: boolean;
  usableRouteCount: number;
}

export function reviewNotes(inputs: ReviewInputs): string[] {
  const notes: string[] = [];
  if (!inputs.hasThread) notes.push("No thread selected for run logging.");
  if (inputs.modelText.trim() === "") notes.push("No model selected for the run target.");
  if (inputs.remoteBlocked) notes.push("Remote provider calls are blocked by Privacy settings.");
  if (!inputs.visionCapable && inputs.media.some((asset) => asset.mime_type.startsWith("image/"))) {
    notes.push("Attached images will be logged as references because this provider is not marked vision-capable.");
  }
  if (!inputs.videoCapable && inputs.media.some((asset) => asset.mime_type.startsWith("video/"))) {
    notes.push("Attached videos will be logged as references because this provider is not marked video-capable.");
  }
  if (inputs.comparisonEnabled && inputs.usableRouteCount < 2) notes.push("Comparison needs at least two provider/model routes.");
  return notes;
}
