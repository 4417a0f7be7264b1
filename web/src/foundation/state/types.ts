// The application state in the JSON form the back end sends it: field names as
// they stand in the messages, snake_case.

export const languageCodes = [
  "auto", "ar", "zh", "nl", "en", "fi", "fr", "de", "hi", "it", "ja", "ko",
  "no", "pl", "pt", "pa", "ro", "ru", "es", "sv", "tr", "uk", "vi",
] as const;
export type Language = (typeof languageCodes)[number];

export type InterfaceTheme = "Light" | "Dark";
export type ConversationState = "Idle" | "Listening" | "Transcribing" | "Transforming" | "Error";
export type RecordingWindowMode = "Recording" | "Persona";
export type RecordingWindowState = "Closed" | { Open: RecordingWindowMode };
export type WindowVisibility = "Open" | "Closed";

export interface AppError {
  id: string;
  message: string;
  timestamp: string;
}

export type UpdateState =
  | "Idle"
  | "CheckingForUpdates"
  | "UpdateAvailable"
  | "NoUpdateAvailable"
  | { DownloadingUpdate: number }
  | "UpdateDownloaded"
  | { Error: string };

export interface Shortcuts {
  recording: string[];
  close: string[];
  personas: string[];
  screenshot: string[];
  copy_text: string[];
  toggle_minimized: string[];
  switch_language: string[];
}

export interface PersonaExample {
  question: string;
  answer: string;
}

export interface Persona {
  id: string;
  name: string;
  system_prompt: string;
  description: string;
  voice_command: string;
  paste_on_finish: boolean;
  icon?: string | null;
  record_output_audio?: boolean;
  examples?: PersonaExample[];
}

export type NewPersona = Omit<Persona, "id" | "icon" | "record_output_audio"> & {
  icon: string;
  record_output_audio: boolean;
};

export type ChatCompletionMessageContent =
  | { type: "text"; text: string }
  | { type: "image_url"; image_url: { url: string } };

export interface ConversationTextMessage {
  role: string;
  content: ChatCompletionMessageContent[];
  created_at: string;
  audio_file_path?: string | null;
}

export interface ToolCall {
  id: string;
  function: { client_name: string; name: string; arguments: string };
}

export interface ConversationToolCallMessage {
  role: string;
  tool_calls: ToolCall[];
  created_at: string;
}

export interface ConversationToolCallResultMessage {
  role: "tool";
  tool_call_id: string;
  content: string;
  created_at: string;
}

export type ConversationMessage =
  | ConversationTextMessage
  | ConversationToolCallMessage
  | ConversationToolCallResultMessage;

export interface ConversationContext {
  state: ConversationState;
  conversation: ConversationMessage[];
  dictionary: string[];
  transcription_text: string;
  screenshot_state: "Idle" | "Screenshotting";
  copy_text_state: "Idle" | "Copying";
}

export interface History {
  id: string;
  title: string | null;
  persona_name: string | null;
  model_name: string;
  conversation: ConversationMessage[];
  created_at: string;
}

export interface HistoryContext {
  history: History[];
  last_persona?: unknown;
  current_history_id: string | null;
}

export type DownloadState =
  | { status: "idle" }
  | { status: "downloading"; progress: number }
  | { status: "downloaded" }
  | { status: "error"; error: string };

export interface TranscriptionModel {
  name: string;
  model: string;
  size: number;
  parameters: number;
  vram: number;
  download_state: DownloadState;
  is_local: boolean;
  speed: number;
  intelligence: number;
}

export interface ModelConfig {
  openai: {
    url: string;
    model: string;
    api_key: string | null;
    supports_vision: boolean;
    supports_tools: boolean;
  };
}

export interface VisionModel {
  name: string;
  repository: string | null;
  is_local: boolean;
}

export interface ConversationModel {
  name: string;
  model: string;
  config: ModelConfig;
  repository: string | null;
  vision: VisionModel | null;
  supports_tools: boolean;
  supports_vision: boolean;
  size: number;
  parameters: number;
  vram: number;
  download_state: DownloadState;
  is_local: boolean;
  speed: number;
  intelligence: number;
}

export interface ModelsContext {
  transcription_models: TranscriptionModel[];
  conversation_models: ConversationModel[];
}

export type MCPServerKind =
  | { Local: { command: string; env_vars: Record<string, string> } }
  | { External: { url: string } };
export type MCPServerState = "Disabled" | "Starting" | "Enabled" | "Stopping" | "Error";

export interface MCPServerConfig {
  id: string;
  name: string;
  key: string;
  description: string;
  kind: MCPServerKind;
  enabled: boolean;
  state: MCPServerState;
}

export type ChallengeCondition = { type: "Occurred" } | { type: "ProgressGoal"; target: number };

export interface Challenge {
  id: string;
  title: string;
  description: string;
  status: "Available" | "InProgress" | "Completed";
  requirements: { condition: ChallengeCondition; current_progress: number }[];
}

export interface Release {
  id: string;
  version: string;
  description: string;
  createdAt: string;
  updatedAt: string;
}

export type LoginStep = "Login" | "LoginVerify";
export type LoginStatus = "Idle" | "Pending" | "Success" | "Error";

export interface AccountContext {
  account: { email: string | null; token: string | null };
  login: { step: LoginStep | null; state: LoginStatus | null };
}

export interface AppStateContext {
  update_context: { state: UpdateState };
  errors: AppError[];
  utils: {
    recording_timer_ms: { secs_since_epoch: number; nanos_since_epoch: number } | null;
    recording_window_previous_state: RecordingWindowState | null;
  };
  shortcuts: Shortcuts;
  default_shortcuts: Shortcuts;
  language: Language;
  interface_language: Language;
  preferred_languages: Language[];
  input_device: string | null;
  transcription_model: string | null;
  conversation_model: string | null;
  active_persona: Persona | null;
  recording_window_context: {
    state: RecordingWindowState;
    minimized: boolean;
    theme: InterfaceTheme | null;
    minimized_position?: unknown;
    maximized_position?: unknown;
  };
  models_context: ModelsContext;
  settings_window_context: { state: WindowVisibility; open_settings_on_start?: boolean };
  onboarding_window_context: { state: WindowVisibility };
  personas_context: { personas: Persona[] };
  default_personas_context: { personas: Persona[] };
  conversation_context: ConversationContext;
  koboldcpp_server_context: unknown;
  history_context: HistoryContext;
  account_context: AccountContext;
  permissions_context: { accessibility: boolean; microphone: boolean };
  challenge_context: { challenges: Challenge[] };
  mcp_context: { server_configs: MCPServerConfig[] };
  releases_context: { releases: Release[] };
}

export type AppStateMessage = { FullState: AppStateContext } | { Patch: PatchOperation[] };

export interface PatchOperation {
  op: "add" | "remove" | "replace" | "move" | "copy" | "test";
  path: string;
  from?: string;
  value?: unknown;
}
