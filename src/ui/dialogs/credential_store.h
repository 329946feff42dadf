#pragma once

#include <memory>
#include <optional>

#include <QString>

namespace lumivale {

class Json;

// Where the desktop program keeps the secrets of remote-notice channels: the operating system's
// credential store (Windows Credential Manager, the Secret Service on Linux), never a file of
// ours. Used on the GUI thread.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    // Empty when the store answers; otherwise why not, in the user's words (the store's own
    // message included).
    virtual QString unavailable_reason() = 0;
    // The secret kept under `key`, or nothing when there is none. Throws Error when the store
    // does not answer.
    virtual std::optional<QString> read(const QString& key) = 0;
    // Throws Error when the secret could not be kept.
    virtual void write(const QString& key, const QString& secret) = 0;
    // A missing entry is no failure. Throws Error when the store does not answer.
    virtual void remove(const QString& key) = 0;
};

// The system's store through QtKeychain, under the program's name, with no plain-text fallback.
// Each call waits for its job.
std::unique_ptr<CredentialStore> system_credential_store();

// The entry of one secret of a channel: "{channel name}/{key}" (url, secret or password).
QString channel_secret_key(const QString& channel, const QString& key);

// The channel records (a validated "channels" list) with every empty secret of an enabled channel
// filled in from the store where it keeps one; references and typed values stay as they are.
// Throws Error when an address is needed and the store does not answer.
Json with_stored_secrets(const Json& channels, CredentialStore& store);

// Keeps the channel's secrets that a file may not hold (typed values, not `${NAME}` references) in
// the store and returns the record with them emptied. Throws Error when the store does not answer.
Json store_typed_secrets(const Json& channel, CredentialStore& store);

} // namespace lumivale
