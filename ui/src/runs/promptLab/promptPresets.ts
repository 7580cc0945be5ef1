// The Prompt Lab's four presets and its start values.

export interface PromptVariable {
  id: string;
  name: string;
  value: string;
  description: string;
}

export interface PromptPreset {
  id: string;
  label: string;
  description: string;
  systemInstructions: string;
  template: string;
  userGoal: string;
  variables: Array<Omit<PromptVariable, "id">>;
}

export const PROMPT_PRESETS: readonly PromptPreset[] = [
  {
    id: "memory-review",
    label: "Memory Review",
    description: "Extract durable memory candidates with evidence.",
    systemInstructions:
      "You are a careful local-first Quillmark reviewer. Propose only durable memories that are useful beyond the current message. Separate preferences, rules, commitments, and heuristics. Include evidence and uncertainty.",
    template: [
      "Review the provided context for durable memory candidates.",
      "",
      "Return:",
      "- Candidate memory",
      "- Type: preference | rule | commitment | heuristic",
      "- Scope recommendation: {{scope}}",
      "- Evidence quote",
      "- Why it matters",
      "- Confidence",
    ].join("\n"),
    userGoal: "Identify what should be remembered, what should be ignored, and what needs user confirmation.",
    variables: [{ name: "scope", value: "thread", description: "Default memory scope" }],
  },
  {
    id: "truth-love-wisdom",
    label: "Truth/Love/Wisdom",
    description: "Evaluate an answer against the agent foundation.",
    systemInstructions:
      "You evaluate responses through Truth, Love, and Wisdom. Truth means accurate and honest about uncertainty. Love means helpful, compassionate, and non-manipulative. Wisdom means context-aware, humble, and long-term oriented.",
    template: [
      "Evaluate the response or plan using {{framework}}.",
      "",
      "Return:",
      "- Truth strengths and risks",
      "- Love strengths and risks",
      "- Wisdom strengths and risks",
      "- Recommended revision",
      "- What evidence would improve confidence",
    ].join("\n"),
    userGoal: "Improve the answer so it becomes more truthful, loving, and wise.",
    variables: [{ name: "framework", value: "Truth, Love, and Wisdom", description: "Evaluation foundation" }],
  },
  {
    id: "context-synthesis",
    label: "Context Synthesis",
    description: "Turn retrieved/library/project context into a concise brief.",
    systemInstructions:
      "You synthesize local context into a concise operational brief. Preserve source distinctions and avoid overstating uncertain information.",
    template: [
      "Synthesize the attached context into a {{format}} brief.",
      "",
      "Include:",
      "- Current truth",
      "- Open questions",
      "- Useful source references",
      "- Recommended next actions",
    ].join("\n"),
    userGoal: "Create a clear working brief from the current context pack and saved memory.",
    variables: [{ name: "format", value: "markdown", description: "Output format" }],
  },
  {
    id: "media-analysis",
    label: "Media Analysis",
    description: "Analyze attached images or videos with source metadata.",
    systemInstructions:
      "You analyze attached media carefully. If the provider cannot directly view media, use the provided file metadata only and say what cannot be known.",
    template: [
      "Analyze the attached media for {{focus}}.",
      "",
      "Return:",
      "- Observations",
      "- Relevant details",
      "- Uncertainties",
      "- Suggested use in the project or prompt",
    ].join("\n"),
    userGoal: "Use the selected media as reference context for the current project.",
    variables: [{ name: "focus", value: "project relevance", description: "Analysis focus" }],
  },
];

let variableCounter = 0;

export function newVariableId(): string {
  variableCounter += 1;
  return `var-${Date.now().toString(36)}-${variableCounter}`;
}

export function withIds(variables: ReadonlyArray<Omit<PromptVariable, "id">>): PromptVariable[] {
  return variables.map((variable) => ({ ...variable, id: newVariableId() }));
}

export function startVariables(): PromptVariable[] {
  return withIds([
    { name: "tone", value: "professional", description: "Response tone" },
    { name: "format", value: "markdown", description: "Output format" },
  ]);
}
