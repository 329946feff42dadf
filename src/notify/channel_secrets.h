#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "extract/channel_config.h"

namespace lumivale {

class Json;

// The value of an environment variable, or nothing when it is not set.
using VariableLookup = std::function<std::optional<QString>(const QString& name)>;
// The process's environment.
VariableLookup process_environment();

// The channel with every `${NAME}` in its address, secret, user, password, sender and recipients
// replaced by the variable's value, then checked as a final value (check_channel_values). Throws
// Error naming the channel and the first variable that is not set.
Channel expand_channel(const Channel& channel, const VariableLookup& lookup);

// A validated "channels" list with every enabled channel expanded (expand_channel); disabled
// ones stay as written. Throws Error as expand_channel does.
Json expanded_channels(const Json& channels, const VariableLookup& lookup);

// The address with each part that carries a token (see token_spans) replaced by "***".
QString redacted_address(const QString& url);

// `text` with the channel's secrets hidden: its address (as given and as libcurl would write it)
// replaced by the redacted form, then each token part, the signing secret and the password by
// "***". For log lines and error messages.
QString redact_secrets(const QString& text, const Channel& channel);

} // namespace lumivale
