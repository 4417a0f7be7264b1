import { readFileSync } from "node:fs";
import { join } from "node:path";

// The state the back end starts from, as the build writes it.
export const defaultState = JSON.parse(readFileSync(join(__dirname, "../../src/generated/default-state.json"), "utf-8"));

export function stateWith(change: (state: typeof defaultState) => void = () => {}) {
  const state = structuredClone(defaultState);
  change(state);
  return state;
}

// A conversation model of the user's own, behind an OpenAI-compatible service.
export const custom = {
  name: "meta-llama/llama-3.3-70b",
  model: "meta-llama/llama-3.3-70b",
  config: {
    openai: {
      url: "https://openrouter.ai/api/v1",
      model: "meta-llama/llama-3.3-70b",
      api_key: "sk-stored",
      supports_vision: false,
      supports_tools: true,
    },
  },
  repository: null,
  vision: null,
  supports_tools: true,
  supports_vision: false,
  size: 0,
  parameters: 0,
  vram: 0,
  download_state: { status: "downloaded" },
  is_local: false,
  speed: 3,
  intelligence: 4,
};
export const withCustom = () => stateWith((state) => state.models_context.conversation_models.push(custom));

// The built-in personas, the user's list changed to show every kind of card: Assistant
// without voice command or paste, Note without description, and a stored icon outside the set.
export const personasState = () =>
  stateWith((state) => {
    const [translator, assistant, email, note] = state.personas_context.personas;
    assistant.voice_command = "";
    assistant.paste_on_finish = false;
    note.description = "";
    email.icon = "envelope-old";
    state.personas_context.personas = [translator, assistant, email, note];
  });

// A local tool server with its environment, and a remote one that failed to start.
export const everything = {
  id: "1b0c8f8e-3d5a-4a57-9a8e-2f1f0e6b7c01",
  name: "Everything",
  key: "everything",
  description: "Every kind of MCP feature, for trying things out",
  kind: { Local: { command: "npx -y @modelcontextprotocol/server-everything", env_vars: { "API-TOKEN": "s3cret", LOG_LEVEL: "debug" } } },
  enabled: true,
  state: "Enabled",
};
export const remote = {
  id: "1b0c8f8e-3d5a-4a57-9a8e-2f1f0e6b7c02",
  name: "Remote Files",
  key: "remote_files",
  description: "",
  kind: { External: { url: "http://127.0.0.1:8080/events" } },
  enabled: false,
  state: "Error",
  error: "Failed to connect to http://127.0.0.1:8080/events: Connection refused",
};
export const servers = () => stateWith((state) => (state.mcp_context.server_configs = [everything, remote]));

const at = "2026-12-15T21:05:00Z";
const text = (value: string) => ({ type: "text", text: value });
const message = (role: string, content: unknown[]) => ({ role, content, created_at: at });

// A question, the assistant's call of a tool and the tool's answer, then the answer.
export const conversationWithTool = [
  message("user", [text("What is in my notes?")]),
  {
    role: "assistant",
    tool_calls: [{ id: "call-1", function: { client_name: "fs", name: "read_graph", arguments: "{}" } }],
    created_at: at,
  },
  { role: "tool", tool_call_id: "call-1", content: "Three notes about whisper", created_at: at },
  message("assistant", [text("**Three** notes about whisper.")]),
];

// Two stored conversations, the newest (the last) the one with the tool card.
export const twoConversations = () => [
  {
    id: "h2",
    title: null,
    persona_name: null,
    model_name: "gpt-4.1-mini",
    conversation: [message("user", [text("Hello")])],
    created_at: at,
  },
  { id: "h1", title: "Notes", persona_name: "Assistant", model_name: "gpt-4.1-mini", conversation: conversationWithTool, created_at: at },
];
