#pragma once

#include <vector>

#include <QString>

namespace lumivale {

class Json;

// Keys of a task configuration document, in order.
namespace config_key {
inline const QString VERSION = QStringLiteral("version"), INPUTS = QStringLiteral("inputs"),
                     OUTPUT = QStringLiteral("output"), RECURSIVE = QStringLiteral("recursive"),
                     PRESERVE = QStringLiteral("preserve"), OPTIONS = QStringLiteral("options"),
                     FIELDS = QStringLiteral("fields"), CHANNELS = QStringLiteral("channels");
} // namespace config_key

// Keys of its `options` record, in the order of DEFAULT_OPTIONS.
namespace option_key {
inline const QString INTERVAL = QStringLiteral("interval"), ONCE = QStringLiteral("once"),
                     WORKERS = QStringLiteral("workers"), TIMEOUT = QStringLiteral("timeout"),
                     RETRIES = QStringLiteral("retries"), MAX_MB = QStringLiteral("max_mb"),
                     HOST_GAP = QStringLiteral("host_gap"), COOLDOWN = QStringLiteral("cooldown"),
                     FAILURE_THRESHOLD = QStringLiteral("failure_threshold"),
                     FAILURE_NOTICE = QStringLiteral("failure_notice"),
                     NOTIFY_INITIAL = QStringLiteral("notify_initial"), DESKTOP = QStringLiteral("desktop"),
                     SOUND = QStringLiteral("sound"), RESCAN = QStringLiteral("rescan"),
                     USER_AGENT = QStringLiteral("user_agent"), HEADERS = QStringLiteral("headers"),
                     ENCODING = QStringLiteral("encoding"), PROXY = QStringLiteral("proxy"),
                     USE_SYSTEM_PROXY = QStringLiteral("use_system_proxy"),
                     MERGE_WINDOW = QStringLiteral("merge_window"), BROWSER = QStringLiteral("browser"),
                     BROWSER_PATH = QStringLiteral("browser_path"), BROWSER_TABS = QStringLiteral("browser_tabs"),
                     BROWSER_WAIT = QStringLiteral("browser_wait");
} // namespace option_key

// Values of the `browser` option: never load pages in a browser; load a web target there when
// its plain fetch looks built by scripts; load every web target there.
inline const QString BROWSER_OFF = QStringLiteral("off"), BROWSER_AUTO = QStringLiteral("auto"),
                     BROWSER_ALWAYS = QStringLiteral("always");
// The three values in the order the settings offer them.
const std::vector<QString>& BROWSER_MODES();

// The twenty-four run options with their defaults, in the order of every written `options` object.
const Json& DEFAULT_OPTIONS();

// A numeric option's valid range, both ends included; the value is then cut to a whole number.
struct OptionRange
{
    QString key;
    int minimum;
    int maximum;
};
// The numeric options, in the order they are checked.
const std::vector<OptionRange>& OPTION_RANGES();
// The range of one numeric option; throws Error for a key that has none.
const OptionRange& option_range(const QString& key);

// Most field rules one task may hold.
constexpr int FIELD_LIMIT = 200;

// The document encodings a task may choose, AUTOMATIC_ENCODING first.
const std::vector<QString>& ENCODINGS();

// The failure of a browser identification that would break its header line (see
// breaks_header_line): task validation and the request builder both refuse it with this text.
inline const QString BAD_USER_AGENT = QStringLiteral("浏览器标识无效：不能包含换行或空字符");

// True when `value` cannot go out as one header line: it holds a CR or LF (which would start
// header lines of its own) or a NUL (which would cut it short).
bool breaks_header_line(const QString& value);

// Checks any parsed JSON value as a task configuration document and returns a new, normalised
// document (keys in order, options complete, field records full, remote-notice channels checked
// and normalised, see validate_channels; the "channels" key only when there are any). Throws
// Error with the first failing check's message; nothing is half-applied.
Json validate_config(const Json& data);

// A deep copy fit for writing to disk: no extra request headers, no proxy address that carries a
// password, and no channel secret that is not a `${NAME}` reference (see safe_channels).
Json safe_config(const Json& config);

// Reads a task file as UTF-8 (a byte-order mark is allowed) and parses it, without validating.
// Throws Error on a file over 8 MB, an unreadable file, bad UTF-8 or malformed JSON.
Json read_config_file(const QString& path);

} // namespace lumivale
