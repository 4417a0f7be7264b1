#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/datetime.h"
#include "records/conversation.h"
#include "records/shared.h"

namespace dravik {

// One stored conversation.
struct History {
  std::string id;
  std::optional<std::string> title;  // none until the title has been generated
  std::optional<std::string> persona_name;
  std::string model_name;
  SharedList<ConversationMessage> conversation;
  DateTime created_at;

  friend bool operator==(const History&, const History&) = default;
};

struct PersonaHistory {
  std::string id;
  std::string name;

  friend bool operator==(const PersonaHistory&, const PersonaHistory&) = default;
};

struct HistoryContext {
  SharedList<History> history;  // in creation order; shared between copies of the state
  std::optional<PersonaHistory> last_persona;
  std::optional<std::string> current_history_id;  // the entry of the open conversation

  friend bool operator==(const HistoryContext&, const HistoryContext&) = default;
};

struct HistoryContextDump {
  SharedList<History> history;
  std::optional<PersonaHistory> last_persona;
  std::optional<std::string> current_history_id;

  friend bool operator==(const HistoryContextDump&, const HistoryContextDump&) = default;
};

}  // namespace dravik
