// Provider templates of the model form: a label, shown as it stands in every
// language, and the provider's OpenAI-compatible base URL.
export const modelTemplates = [
  { label: "Anthropic", url: "https://api.anthropic.com/v1" },
  { label: "DeepSeek", url: "https://api.deepseek.com/v1" },
  { label: "Google Gemini", url: "https://generativelanguage.googleapis.com/v1beta" },
  { label: "Groq", url: "https://api.groq.com/openai/v1" },
  { label: "LM Studio", url: "http://localhost:1234/v1" },
  { label: "Mistral", url: "https://api.mistral.ai/v1" },
  { label: "Ollama", url: "http://localhost:11434/v1" },
  { label: "OpenAI", url: "https://api.openai.com/v1" },
  { label: "OpenRouter", url: "https://openrouter.ai/api/v1" },
  { label: "vLLM", url: "http://localhost:8000/v1" },
] as const;

export const builtInTranscriptionModels = ["use_openai", "use_mistral", "ggml-tiny.bin", "ggml-base.bin", "ggml-small.bin"];
export const predefinedConversationModels = ["gpt-4.1", "gpt-4.1-mini", "gpt-4.1-nano", "gpt-4o", "gpt-4o-mini"];
