// The nine model providers the page knows as built, in their order: plain data, so the document's head script can
// name them before the page's code has arrived.
export type ProviderKind =
  | "ollama"
  | "openai_compatible"
  | "anthropic"
  | "xai"
  | "openai"
  | "lm_studio"
  | "llama_cpp"
  | "vllm"
  | "open_webui";

export interface ProviderCapabilities {
  text: boolean;
  vision: boolean;
  video: boolean;
  embeddings: boolean;
  jsonMode: boolean;
  toolCalling: boolean;
  streaming: boolean;
  local: boolean;
}

export interface ModelProvider {
  id: string;
  label: string;
  kind: ProviderKind | string;
  baseUrl: string;
  defaultModel: string;
  apiKey: string | null;
  enabled: boolean;
  capabilities: ProviderCapabilities;
  [member: string]: unknown;
}

function capabilities(flags: Pick<ProviderCapabilities, "vision" | "video" | "embeddings" | "toolCalling" | "local">): ProviderCapabilities {
  return { text: true, jsonMode: true, streaming: true, ...flags };
}

export const builtinProviders: readonly ModelProvider[] = Object.freeze([
  {
    id: "local-ollama",
    label: "Local Ollama",
    kind: "ollama",
    baseUrl: "http://127.0.0.1:11434",
    defaultModel: "ostrel-agent:mistral",
    apiKey: null,
    enabled: true,
    capabilities: capabilities({ vision: false, video: false, embeddings: true, toolCalling: false, local: true }),
  },
  {
    id: "openai-compatible",
    label: "OpenAI-compatible endpoint",
    kind: "openai_compatible",
    baseUrl: "http://127.0.0.1:8000/v1",
    defaultModel: "",
    apiKey: null,
    enabled: false,
    capabilities: capabilities({ vision: false, video: false, embeddings: false, toolCalling: false, local: true }),
  },
  {
    id: "anthropic-claude",
    label: "Anthropic Claude",
    kind: "anthropic",
    baseUrl: "https://api.anthropic.com/v1",
    defaultModel: "claude-sonnet-4-20250514",
    apiKey: null,
    enabled: false,
    capabilities: capabilities({ vision: true, video: false, embeddings: false, toolCalling: true, local: false }),
  },
  {
    id: "xai-grok",
    label: "xAI Grok",
    kind: "xai",
    baseUrl: "https://api.x.ai/v1",
    defaultModel: "grok-4",
    apiKey: null,
    enabled: false,
    capabilities: capabilities({ vision: true, video: false, embeddings: false, toolCalling: true, local: false }),
  },
  {
    id: "openai",
    label: "OpenAI",
    kind: "openai",
    baseUrl: "https://api.openai.com/v1",
    defaultModel: "gpt-4.1",
    apiKey: null,
    enabled: false,
    capabilities: capabilities({ vision: true, video: true, embeddings: true, toolCalling: true, local: false }),
  },
  {
    id: "lm-studio",
    label: "LM Studio",
    kind: "lm_studio",
    baseUrl: "http://127.0.0.1:1234/v1",
    defaultModel: "",
    apiKey: null,
    enabled: false,
    capabilities: capabilities({ vision: false, video: false, embeddings: false, toolCalling: false, local: true }),
  },
  {
    id: "llama-cpp",
    label: "llama.cpp server",
    kind: "llama_cpp",
    baseUrl: "http://127.0.0.1:8081/v1",
    defaultModel: "",
    apiKey: null,
    enabled: false,
    capabilities: capabilities({ vision: false, video: false, embeddings: true, toolCalling: false, local: true }),
  },
  {
    id: "vllm",
    label: "vLLM",
    kind: "vllm",
    baseUrl: "http://127.0.0.1:8000/v1",
    defaultModel: "",
    apiKey: null,
    enabled: false,
    capabilities: capabilities({ vision: false, video: false, embeddings: false, toolCalling: false, local: true }),
  },
  {
    id: "open-webui",
    label: "Open WebUI endpoint",
    kind: "open_webui",
    baseUrl: "http://127.0.0.1:8080/api",
    defaultModel: "ostrel-agent:mistral",
    apiKey: null,
    enabled: false,
    capabilities: capabilities({ vision: false, video: false, embeddings: false, toolCalling: false, local: true }),
  },
].map((provider) => Object.freeze({ ...provider, capabilities: Object.freeze(provider.capabilities) })));
