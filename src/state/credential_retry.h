#pragma once

// Asks for the credential key again while it cannot be had (a locked or
// silent keyring), with a growing pause, and opens the held-back credentials
// into the state once it comes.

#include <functional>

namespace dravik {

// Called on the retry's thread once the held-back credentials are open in the state.
void on_credentials_opened(std::function<void()> opened);

// Starts the retries unless they run already; nothing when the key is had.
void start_credential_retry();

// Ends the retries and waits for them; for the exit.
void stop_credential_retry();

}  // namespace dravik
