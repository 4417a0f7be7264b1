/*
 * Builds the built-in challenges and defines the codecs for the two challenge contexts. Small
 * helpers make the requirements, challenge() wraps them into an entry that is Available and not
 * completed, and default_challenges() collects the entries in order. The same function serves as
 * the default for the list in ChallengeContextDump.
 */
#include "records/challenges_json.h"

#include "json/codec_instance.h"
#include "records/shortcuts.h"

namespace dravik {
namespace {

ChallengeRequirement occurred(Event event) {
  // Progress starts at 0.0 rather than empty; only the completion time starts empty.
  return ChallengeRequirement{std::move(event), challenge_condition::Occurred{}, 0.0, std::nullopt};
}

// Word goals count the words of every transcript; the empty text only fills the event.
ChallengeRequirement words(double target) {
  // The target is a number of words while progress is a share of it: with a target of 3000, 1500
  // words make 0.5.
  return ChallengeRequirement{events::ActionTranscriptionSuccess{""},
                              challenge_condition::ProgressGoal{target}, 0.0, std::nullopt};
}

Challenge challenge(ChallengeName id, std::string title, std::string description,
                    std::vector<ChallengeRequirement> requirements) {
  // The values follow the member order of Challenge, so a member added or moved there has to be
  // matched here.
  return Challenge{id,
                   std::move(title),
                   std::move(description),
                   ChallengeStatus::Available,
                   std::move(requirements),
                   std::nullopt};
}

}  // namespace

// default_challenges() calls this too, so the entry has the same text and requirement whichever
// way it reaches a list.
Challenge customize_shortcuts_challenge() {
  return challenge(ChallengeName::CustomizeShortcuts, "Keyboard Customization",
                   "Personalize your experience by customizing keyboard shortcuts in settings.",
                   {occurred(events::ShortcutUpdate{build_default_shortcuts()})});
}

std::vector<Challenge> default_challenges() {
  std::vector<Challenge> out;
  out.push_back(challenge(ChallengeName::OpenSettingsFromTray, "System Tray Access",
                          "Open the settings menu from the system bar.",
                          {occurred(events::ActionOpenSettingsFromTray{})}));
  // The two requirements are equal in value, so only their place in the list tells the first
  // toggle from the second.
  out.push_back(
      challenge(ChallengeName::MaximizeMinimizeWindow, "Window Management",
                "Learn to maximize and minimize the recording window by clicking "
                "**{{shortcuts.toggle_minimized}}** shortcut for better workspace control.",
                {occurred(events::ActionToggleRecordingWindowMinimized{}),
                 occurred(events::ActionToggleRecordingWindowMinimized{})}));
  out.push_back(customize_shortcuts_challenge());
  // Both steps name the same shortcut but watch different events: opening the menu comes first,
  // moving on to the next persona second.
  out.push_back(challenge(
      ChallengeName::ChangePersona, "Personas",
      "Open personas menu by clicking **{{shortcuts.personas}}** shortcut and change persona by "
      "clicking **{{shortcuts.personas}}** shortcut again.",
      {occurred(events::ActionPersona{}), occurred(events::ActionPersonaCycleNext{})}));
  out.push_back(challenge(
      ChallengeName::ChangePersonaByVoice, "Voice Control",
      "Master voice control by saying a trigger phrase to change personas. Each persona may have "
      "a unique trigger phrase defined in the personas tab.",
      {occurred(events::ActionChangePersonaByVoice{})}));
  // The goal is written in the title, the description and the target, so a change has to touch all
  // three.
  out.push_back(challenge(ChallengeName::Reach1000WordsDictated, "1,000 Words Milestone",
                          "Dictate a total of **1,000** words using the app.", {words(1000.0)}));
  out.push_back(challenge(ChallengeName::Reach2000WordsDictated, "3,000 Words Milestone",
                          "Dictate a total of **3,000** words using the app.", {words(3000.0)}));
  return out;
}

}  // namespace dravik

DRAVIK_JSON_CODEC_DEFINE(dravik::ChallengeContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::ChallengeContextDump)
