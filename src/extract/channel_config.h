#pragma once

#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "app/vocabulary.h"

namespace lumivale {

class Json;

// The remote-notice channels of a task: the records under the task's "channels" key, their
// validation, the `${NAME}` references their texts may hold and what of them may be written to
// disk. Sending lives in notify/; the records live here so that task validation checks them.

// Keys of a channel record, in the order they are written.
namespace channel_key {
inline const QString KIND = QStringLiteral("kind"), NAME = QStringLiteral("name"), ENABLED = QStringLiteral("enabled"),
                     URL = QStringLiteral("url"), SECRET = QStringLiteral("secret"), USER = QStringLiteral("user"),
                     PASSWORD = QStringLiteral("password"), FROM = QStringLiteral("from"), TO = QStringLiteral("to");
} // namespace channel_key

// How a channel's messages go out (its `kind`).
enum class ChannelKind {
    DingTalk,
    WeCom,
    Feishu,
    Email,
    Webhook,
};

// An answer code by which a receiver says "too many messages", and the seconds it then holds
// messages back.
struct RateCode
{
    long long code;
    double wait;
};

// One channel kind: its selector entry, how its messages are signed, cut and judged, and what
// the channel editor shows for it.
struct ChannelEntry : VocabularyEntry
{
    ChannelKind kind;
    // Messages are signed with the channel's own secret (its `secret` key).
    bool signs;
    // The most UTF-8 bytes of text one message may carry; 0 when there is no limit of ours.
    int byte_limit;
    // Members of the receiver's JSON answer whose value 0 means accepted, in the order they are
    // read; none when any 2xx answer is an acceptance.
    QStringList code_keys;
    std::vector<RateCode> rate_codes;
    // The address field's caption and placeholder in the editor.
    QString address_label;
    QString address_placeholder;
    // Where the address and the secret come from: short, without links.
    QString hint;
};
// The channel kinds, in the order offered.
const std::vector<ChannelEntry>& CHANNEL_TABLE();
// The entry of a stored kind key; null when the key is unknown.
const ChannelEntry* find_channel_kind(const QString& key);
// The entry of a kind.
const ChannelEntry& channel_entry(ChannelKind kind);
// The label of a stored kind key; the key itself when unknown.
QString channel_kind_label(const QString& key);

constexpr int MAX_CHANNELS = 20;
// Code points.
constexpr int MAX_CHANNEL_NAME = 40;

// One channel. Texts may hold `${NAME}` references until they are expanded for a run.
struct Channel
{
    ChannelKind kind = ChannelKind::DingTalk;
    QString name;
    bool enabled = true;
    QString url; // robot or webhook address; the SMTP server's address for e-mail
    QString secret;
    QString user;
    QString password;
    QString from;
    QStringList to;

    // The record: kind, name, enabled, url, then only the keys of its kind.
    Json to_record() const;
    // A validated record (see validate_channels); missing keys read as empty.
    static Channel from_record(const Json& record);
    // The sender's address: `from`, or the user name when that is empty.
    QString sender() const;
    bool is_email() const { return kind == ChannelKind::Email; }
};

// The keys a kind uses beyond kind, name, enabled and url.
QStringList channel_extra_keys(ChannelKind kind);
// Whether the value of `key` is a secret for channels of `kind`: robot and webhook addresses carry
// tokens, signing secrets and passwords are secrets.
bool is_secret_key(ChannelKind kind, const QString& key);

// Checks the value of a task's "channels" key and returns the normalised list (texts trimmed
// except secrets and passwords, `enabled` true when missing, keys of other kinds dropped). Throws
// Error with a Chinese message naming the channel for: a list that is not an array or too long,
// an item that is not an object or has an unknown key, an unknown kind, a missing or repeated
// name, a value of the wrong type, a missing address (no "url" key; an empty robot or webhook
// address is a secret kept elsewhere), a bad scheme, a missing recipient, a malformed address or
// `${...}` reference. Values holding references are checked after expansion.
Json validate_channels(const Json& value);

// The checks of the values: the scheme and host of `url`, the mail addresses, no line breaks in
// secrets. Unless `expanded` says every value is final, a value holding a `${` is skipped and an
// empty address that carries a token is accepted (files hold it empty; the credential store has
// it). Throws Error as validate_channels does.
void check_channel_values(const Channel& channel, bool expanded);

// The channels of a validated task configuration, in order (none without the key).
std::vector<Channel> channels_of(const Json& config);

// Where an address carries tokens, as (start, length) in UTF-16 units, in order: the user
// information, path segments of 16 or more token characters holding a digit, every query value
// (a parameter without "=" whole) and the fragment. Robot addresses keep their keys there.
std::vector<std::pair<int, int>> token_spans(const QString& url);

// A copy of a "channels" list fit for writing to disk: a secret is kept only when it is made of
// `${NAME}` references (an address when each of its token spans is), otherwise written empty.
Json safe_channels(const Json& channels);

// `${NAME}` references (NAME: a letter or "_", then letters, digits and "_"). Throws Error for a
// "${" that does not open a well-formed reference.
QStringList reference_names(const QString& text);
// True when the text holds at least one `${` (well-formed or not).
bool has_reference(const QString& text);
// True when the text is not empty and is nothing but well-formed references.
bool only_references(const QString& text);

// True for an address of the form local@domain in printable ASCII without blanks, angle
// brackets, quotes, commas, semicolons, colons, parentheses, square brackets or backslashes.
bool is_mail_address(const QString& text);

} // namespace lumivale
