#pragma once

// The live state and its persisted form: the initial state, the conversion to
// and from the value under "app_state", and the migrations a stored value
// goes through when it is loaded.

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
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
// The same with the current user's key. Credentials the live state lacks, or
// cannot seal while the key cannot be had, are written as the store held them
// (see restore_state_from_dump); others are left out, never in the clear.
Result<AppStateContextDump> to_state_dump(const AppStateContext& state);

// The live state a stored dump describes. A sealed credential that `key`
// cannot open (none: no key at all) is dropped; a plain one is taken as it is.
AppStateContext restore_state_from_dump(AppStateContextDump dump,
                                        const std::optional<CredentialKey>& key);
// The same with the current user's key. When it cannot be had, the stored
// credentials are held back as they are, for the saves to write back
// unchanged, and the state's errors tell the user.
AppStateContext restore_state_from_dump(AppStateContextDump dump);

// Whether credentials are held back for want of the key.
bool credentials_held_back();
// Once the key is had: puts the held-back credentials that `key` opens into
// `state` where it has none (a value set meanwhile stays), drops the error
// that told of them, and forgets them.
void open_held_back_credentials(AppStateContext& state, const CredentialKey& key);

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
