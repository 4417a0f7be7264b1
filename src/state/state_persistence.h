#pragma once

// The live state and its persisted form: the initial state, the conversion to
// and from the value under "app_state", and the migrations a stored value
// goes through when it is loaded.

#include <optional>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "state/app_state.h"
#include "state/app_state_dump.h"
#include "state/credentials.h"
#include "state/store.h"

namespace dravik {

inline constexpr std::string_view kStateStoreFile = "app_state.json";
inline constexpr std::string_view kStateStoreKey = "app_state";

// The state before anything was loaded.
AppStateContext default_app_state_context();

// The persisted form of a copy of the state, credentials sealed with `key`.
AppStateContextDump to_state_dump(const AppStateContext& state, const CredentialKey& key);
// The same with the current user's key; fails only when no key can be had,
// since writing the credentials in the clear is no option.
Result<AppStateContextDump> to_state_dump(const AppStateContext& state);

// The live state a stored dump describes. A sealed credential that `key`
// cannot open (none: no key at all) is dropped; a plain one is taken as it is.
AppStateContext restore_state_from_dump(AppStateContextDump dump,
                                        const std::optional<CredentialKey>& key);
AppStateContext restore_state_from_dump(AppStateContextDump dump);

// One step that brings a stored dump up to date.
struct StateMigration {
  std::string_view migration_name;
  // True when it changed the dump.
  Result<bool> (*apply)(AppStateContextDump& dump);
};

// The migrations in the order they run.
const std::vector<StateMigration>& state_migrations();

// Reads "app_state" of an open store: none when the key is absent; the
// migrated and restored state otherwise; the reader's error, naming the file,
// when the value cannot be read.
Result<std::optional<AppStateContext>> read_state_from_store(const KeyValueStore& store);

}  // namespace dravik
