#pragma once

// Asks for the credential key again while it cannot be had (a locked or
// silent keyring), with a growing pause, and opens the held-back credentials
// into the state once it comes.

namespace dravik {

// Starts the retries unless they run already; nothing when the key is had.
void start_credential_retry();

// Ends the retries and waits for them; for the exit.
void stop_credential_retry();

}  // namespace dravik
