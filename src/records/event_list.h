#pragma once

// Every event variant in declaration order: X_UNIT(Name), X_ONE(Name, Payload),
// X_PAIR(Name, First, Second), X_EMPTY(Name) (written with an empty array).
// The order is the order the unknown-variant message lists the names in.
#define DRAVIK_EVENTS(X_UNIT, X_ONE, X_PAIR, X_EMPTY)                                           \
  X_UNIT(ActionCenterWindow)                                                                    \
  X_UNIT(ActionPersona)                                                                         \
  X_UNIT(ActionPersonaCycleEnd)                                                                 \
  X_UNIT(ActionPersonaCycleNext)                                                                \
  X_UNIT(ActionScreenshot)                                                                      \
  X_UNIT(ActionCopyText)                                                                        \
  X_UNIT(ActionRecording)                                                                       \
  X_UNIT(ActionToggleRecordingWindowMinimized)                                                  \
  X_UNIT(ActionOpenRecordingWindow)                                                             \
  X_UNIT(ActionCloseRecordingWindow)                                                            \
  X_ONE(ActionChangeTranscriptionLanguage, Language)                                            \
  X_UNIT(ActionSwitchToNextPreferredLanguage)                                                   \
  X_ONE(ActionUpdatePreferredLanguages, std::vector<Language>)                                  \
  X_ONE(ActionDownloadTranscriptionModel, std::string)                                          \
  X_ONE(ActionDownloadConversationModel, std::string)                                           \
  X_ONE(ActionCancelDownloadTranscriptionModel, std::string)                                    \
  X_ONE(ActionCancelDownloadConversationModel, std::string)                                     \
  X_ONE(ActionDeleteTranscriptionModel, std::string)                                            \
  X_ONE(ActionDeleteConversationModel, std::string)                                             \
  X_ONE(DownloadTranscriptionModelSuccess, std::string)                                         \
  X_PAIR(DownloadTranscriptionModelError, std::string, std::string)                             \
  X_ONE(DownloadConversationModelSuccess, std::string)                                          \
  X_UNIT(ActionTranscriptionNoAudioData)                                                        \
  X_ONE(ActionChangePersona, std::optional<Persona>)                                            \
  X_ONE(ActionAddPersona, NewPersona)                                                           \
  X_ONE(ActionDuplicatePersona, Persona)                                                        \
  X_ONE(ActionUpdatePersona, Persona)                                                           \
  X_ONE(ActionDeletePersona, std::string)                                                       \
  X_ONE(ActionAddConversationModel, NewConversationModel)                                       \
  X_ONE(ActionUpdateConversationModel, UpdateConversationModel)                                 \
  X_ONE(ActionDeleteCustomConversationModel, std::string)                                       \
  X_ONE(ActionAddImage, std::string)                                                            \
  X_ONE(ActionAddFile, std::vector<std::uint8_t>)                                               \
  X_ONE(ActionAddText, std::string)                                                             \
  X_ONE(ActionChangeInterfaceLanguage, Language)                                                \
  X_ONE(ActionTranscriptionSuccess, std::string)                                                \
  X_ONE(ActionTranscriptionError, std::string)                                                  \
  X_ONE(ActionTransformationChunk, std::string)                                                 \
  X_ONE(ActionTransformationToolCall, llm::ChatCompletionChunkToolCall)                         \
  X_ONE(ActionTransformationToolCallResult, ToolCallResult)                                     \
  X_ONE(ActionTransformationError, std::string)                                                 \
  X_EMPTY(ActionTransformationSuccess)                                                          \
  X_ONE(ActionTextMessage, std::string)                                                         \
  X_ONE(ActionLoadHistoryConversation, std::string)                                             \
  X_UNIT(ActionStartNewConversation)                                                            \
  X_PAIR(ActionUpdateOrCreateHistory, std::optional<Persona>, std::vector<ConversationMessage>) \
  X_ONE(ActionGenerateHistoryTitle, std::string)                                                \
  X_ONE(ActionDeleteHistory, std::string)                                                       \
  X_UNIT(ActionClearHistory)                                                                    \
  X_ONE(ActionLogin, std::string)                                                               \
  X_ONE(ActionLoginSuccess, std::string)                                                        \
  X_ONE(ActionLoginError, std::string)                                                          \
  X_ONE(ActionLoginVerify, LoginVerifyPayload)                                                  \
  X_ONE(ActionLoginVerifySuccess, LoginVerifyResponse)                                          \
  X_ONE(ActionLoginVerifyError, std::string)                                                    \
  X_ONE(ActionAddDictionaryItem, std::string)                                                   \
  X_ONE(ActionDeleteDictionaryItem, std::string)                                                \
  X_ONE(ActionAddTool, MCPServerConfig)                                                         \
  X_ONE(ActionDeleteTool, std::string)                                                          \
  X_ONE(ActionEnableTool, std::string)                                                          \
  X_ONE(ActionDisableTool, std::string)                                                         \
  X_ONE(ActionUpdateTool, MCPServerConfig)                                                      \
  X_UNIT(StartListening)                                                                        \
  X_UNIT(StopListening)                                                                         \
  X_UNIT(PauseTranscription)                                                                    \
  X_UNIT(ResumeTranscription)                                                                   \
  X_ONE(TranscriptionError, std::string)                                                        \
  X_UNIT(ResetTranscription)                                                                    \
  X_ONE(ActionChangeTranscriptionModel, std::optional<std::string>)                             \
  X_ONE(ActionChangeConversationModel, std::optional<std::string>)                              \
  X_ONE(ActionChangeTheme, std::optional<InterfaceTheme>)                                       \
  X_UNIT(OpenSettings)                                                                          \
  X_UNIT(CloseSettings)                                                                         \
  X_UNIT(MinimizeSettings)                                                                      \
  X_ONE(ActionChangeOpenSettingsOnStart, bool)                                                  \
  X_UNIT(OpenOnboarding)                                                                        \
  X_UNIT(CloseOnboarding)                                                                       \
  X_UNIT(FinishOnboarding)                                                                      \
  X_UNIT(ActionResetRecordingShortcutTimer)                                                     \
  X_ONE(ShortcutUpdate, Shortcuts)                                                              \
  X_ONE(ShortcutPressed, std::string)                                                           \
  X_ONE(ActionChangeInputDevice, std::optional<std::string>)                                    \
  X_ONE(KoboldCppServerStateChange, KoboldCppServerState)                                       \
  X_ONE(ActionRemoveError, std::string)                                                         \
  X_UNIT(ActionCheckForUpdates)                                                                 \
  X_UNIT(ActionUpdateAndRestart)                                                                \
  X_UNIT(ActionCheckAccessibilityPermission)                                                    \
  X_UNIT(ActionCheckAndRequestAccessibilityPermission)                                          \
  X_UNIT(ActionRequestAccessibilityPermission)                                                  \
  X_UNIT(ActionCheckMicrophonePermission)                                                       \
  X_UNIT(ActionCheckAndRequestMicrophonePermission)                                             \
  X_UNIT(ActionRequestMicrophonePermission)                                                     \
  X_ONE(ActionChallengeCompleted, ChallengeName)                                                \
  X_UNIT(ActionChangePersonaByVoice)                                                            \
  X_UNIT(ActionOpenSettingsFromTray)                                                            \
  X_UNIT(ActionGetReleases)                                                                     \
  X_ONE(ActionGetReleasesSuccess, std::vector<Release>)                                         \
  X_ONE(ActionGetReleasesError, std::string)                                                    \
  X_ONE(ActionChangeOnboardingRoute, std::string)
