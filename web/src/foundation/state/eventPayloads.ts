// The payload types of the events, as the back end reads them. The generated bridge
// types check each record here against the back end's field list, and the enums of
// the state below against the back end's texts.

import type { enums, Holds } from "@/generated/bridge";
import type * as state from "./types";

export type {
  ConversationMessage,
  MCPServerConfig,
  NewPersona,
  Persona,
  Release,
  Shortcuts,
} from "./types";
export type { NewConversationModel, UpdateConversationModel } from "@/models/modelRequests";

export interface LoginVerifyPayload {
  email: string;
  code: string;
}

export interface LoginVerifyResponse {
  token: string;
  email: string;
}

export interface ToolCallResult {
  tool_call_id: string;
  content: string;
  created_at: string;
}

export interface ChatCompletionChunkToolCall {
  id: string | null;
  index: number;
  type: string | null;
  function: { name: string | null; arguments: string };
}

export type KoboldCppServerState = "Idle" | { Running: [string | null, string | null] } | { Error: string };

// An enum of the state has exactly the back end's texts: the mismatch names them.
type Same<A, B> = [Exclude<A, B>, Exclude<B, A>] extends [never, never]
  ? true
  : { notInTheBackEnd: Exclude<A, B>; missingOnThePage: Exclude<B, A> };
export type LanguageHolds = Holds<Same<state.Language, enums.Language>>;
export type InterfaceThemeHolds = Holds<Same<state.InterfaceTheme, enums.InterfaceTheme>>;
export type ConversationStateHolds = Holds<Same<state.ConversationState, enums.ConversationState>>;
export type RecordingWindowModeHolds = Holds<Same<state.RecordingWindowMode, enums.RecordingWindowMode>>;
export type WindowVisibilityHolds = Holds<Same<state.WindowVisibility, enums.WindowVisibility>>;
export type MCPServerStateHolds = Holds<Same<state.MCPServerState, enums.MCPServerState>>;
export type LoginStepHolds = Holds<Same<state.LoginStep, enums.LoginStep>>;
export type LoginStatusHolds = Holds<Same<state.LoginStatus, enums.LoginStatus>>;
