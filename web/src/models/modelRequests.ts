// The payloads of the two requests for user-defined conversation models, in the
// JSON form the back end reads them.

export interface NewConversationModel {
  model: string;
  url: string;
  api_key: string | null;
  supports_tools: boolean;
  supports_vision: boolean;
}

export interface UpdateConversationModel extends NewConversationModel {
  // The id of the model to rewrite.
  original_model: string;
}
