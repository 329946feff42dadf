#include "engine/monitor_store.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <sqlite3.h>

#include "app/clock.h"
#include "app/error.h"
#include "app/display.h"
#include "app/names.h"
#include "app/paths.h"
#include "app/output_names.h"
#include "app/platform_paths.h"
#include "app/stop_flag.h"
#include "engine/notice_outbox.h"
#include "engine/sqlite_db.h"
#include "engine/target_checks.h"
#include "targets/host_limiter.h"
#include "targets/target_record.h"

namespace lumivale {

namespace {

const char* const SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS targets (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    payload TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 0,
    failures INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS baselines (
    target_id TEXT NOT NULL,
    field_id TEXT NOT NULL,
    signature TEXT NOT NULL,
    value TEXT NOT NULL,
    checked_at TEXT NOT NULL,
    PRIMARY KEY (target_id, field_id, signature)
);
CREATE TABLE IF NOT EXISTS outputs (
    target_id TEXT NOT NULL,
    layout TEXT NOT NULL,
    relbase TEXT NOT NULL,
    base_key TEXT NOT NULL UNIQUE,
    PRIMARY KEY (target_id, layout)
);
CREATE TABLE IF NOT EXISTS name_counters (
    prefix_key TEXT PRIMARY KEY,
    next_index INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS events (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    time TEXT NOT NULL,
    target_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    locator TEXT NOT NULL,
    field_name TEXT NOT NULL,
    payload TEXT NOT NULL,
    relbase TEXT NOT NULL,
    exported INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_events_pending ON events (exported, seq);
CREATE INDEX IF NOT EXISTS idx_events_kind ON events (kind, seq);
CREATE TABLE IF NOT EXISTS notices (
    key TEXT PRIMARY KEY,
    last_time REAL NOT NULL
);
)sql";

const QString OUTSIDE_MESSAGE = QStringLiteral("输出目录中的链接指向了保存目录以外的位置，请选择其他保存目录");

bool key_within(const QString& key, const QString& root)
{
    if (key == root)
        return true;
    const QChar separator = QDir::separator();
    const QString prefix = root.endsWith(separator) || root.endsWith(QLatin1Char('/')) ? root : root + separator;
    return key.startsWith(prefix);
}

// host_key(locator) in SQL, so the database groups targets by host as the host limiter sees them.
void host_key_function(sqlite3_context* context, int, sqlite3_value** values)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    try {
        const QByteArray key = host_key(QString::fromUtf8(text, sqlite3_value_bytes(values[0]))).toUtf8();
        sqlite3_result_text(context, key.constData(), key.size(), SQLITE_TRANSIENT);
    } catch (...) {
        // An address that does not split has no host to be spaced by.
        sqlite3_result_null(context);
    }
}

// Threads that write and force output files side by side. 16 forced files one by one a fifth faster
// here, but cost a fifth more processor time a check where one sync of the file system does.
constexpr int IO_THREADS = 8;

} // namespace

QString MonitorStore::internal_folder(const QString& output_dir)
{
    return QDir(output_dir).filePath(INTERNAL_FOLDER);
}

QString MonitorStore::make_internal_folder(const QString& output_dir)
{
    const QString internal = internal_folder(output_dir);
    if (!QDir().mkpath(internal)) {
        if (const std::optional<QString> problem = output_folder_problem(output_dir))
            throw Error(*problem);
        throw Error(QStringLiteral("无法创建内部文件夹：%1").arg(QDir::toNativeSeparators(internal)));
    }
    return internal;
}

std::optional<QString> MonitorStore::output_folder_problem(const QString& output_dir)
{
    const QString shown = QDir::toNativeSeparators(output_dir);
    const QString choose = QStringLiteral("，请选择其他保存目录");
    const QFileInfo folder(output_dir);
    if (folder.isDir()) {
        if (folder.isWritable())
            return std::nullopt;
        return QStringLiteral("保存目录没有写入权限（%1）").arg(shown) + choose;
    }
    if (folder.exists())
        return QStringLiteral("保存目录不是文件夹（%1）").arg(shown) + choose;
    // A missing folder is made from the nearest one that exists.
    QFileInfo parent(folder.absolutePath());
    while (!parent.exists() && !parent.isRoot() && parent.absoluteFilePath() != parent.absolutePath())
        parent = QFileInfo(parent.absolutePath());
    if (parent.isDir() && !parent.isWritable())
        return QStringLiteral("保存目录不存在，也没有写入权限创建它（%1）").arg(shown) + choose;
    return QStringLiteral("保存目录不存在（%1）").arg(shown) + choose;
}

QString MonitorStore::database_path(const QString& output_dir)
{
    return QDir(internal_folder(output_dir)).filePath(STATE_DATABASE);
}

MonitorStore::MonitorStore(const QString& output_dir, bool preserve, std::shared_ptr<OutputFiles> files)
    : preserve_(preserve), files_(std::move(files)), clock_(&steady_clock())
{
    QDir().mkpath(output_dir);
    const QString absolute = QFileInfo(output_dir).absoluteFilePath();
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    directory_ = canonical.isEmpty() ? QDir::cleanPath(absolute) : canonical;
    directory_key_ = path_key(directory_);
    make_internal_folder(directory_);
    db_ = std::make_unique<SqliteDb>(database_path(directory_), false, 15000);
    db_->exec("PRAGMA journal_mode=WAL");
    db_->exec("PRAGMA synchronous=FULL");
    // Fails only when memory runs out.
    if (const int code =
            sqlite3_create_function_v2(db_->handle(), "lumivale_host_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       nullptr, host_key_function, nullptr, nullptr, nullptr))
        throw Error(QStringLiteral("内存不足，无法读写状态数据库（SQLite %1）").arg(code));
    db_->exec("BEGIN IMMEDIATE");
    db_->exec(SCHEMA);
    NoticeOutbox(*db_).create();
    create_check_tables(*db_);
    bring_checks_up_to_date();
    db_->exec("COMMIT");
    remove_temporary_files();
}

void MonitorStore::remove_temporary_files()
{
    // Only the folders that hold latest-values files: the output directory may be a large tree.
    QSet<QString> folders = {QString()};
    {
        auto bases = db_->kept("SELECT DISTINCT relbase FROM outputs");
        while (bases.step()) {
            const QString base = bases.text(0);
            const int end = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QDir::separator()));
            folders.insert(end < 0 ? QString() : base.left(end));
        }
    }
    for (const QString& folder : folders) {
        if (!folder.isEmpty() && !key_within_directory(folder, QDir(directory_).filePath(folder)))
            continue;
        const QString path = folder.isEmpty() ? directory_ : QDir(directory_).filePath(folder);
        for (const QString& name : files_->file_names(path, QStringLiteral(".pq-*.tmp"))) {
            if (is_output_temporary(name))
                files_->remove(QDir(path).filePath(name), nullptr);
        }
    }
}

OutputWriter& MonitorStore::writer()
{
    if (!writer_)
        writer_ = std::make_unique<OutputWriter>(IO_THREADS, files_);
    return *writer_;
}

void MonitorStore::bring_checks_up_to_date()
{
    {
        auto newest = db_->kept("SELECT IFNULL(MAX(seq), 0) FROM events");
        newest.step();
        noted_seq_ = newest.integer(0);
    }
    last_event_seq_ = noted_seq_;
    // The notes cover every event up to the mark: a folder this release used last is read no further.
    if (check_mark(*db_) >= noted_seq_)
        return;
    // A folder made by an older release, or used by one since: its events tell what it checked.
    QStringList folded;
    const CheckRecords records = current_check_records(*db_, nullptr, &folded);
    for (const QString& target_id : folded)
        write_check_record(*db_, target_id, records.value(target_id));
    set_check_mark(*db_);
}

void MonitorStore::note_check(const QString& target_id, const QString& error, const Json& field_errors)
{
    begin();
    // The events since the last note are this check's own.
    db_->kept("INSERT INTO target_checks (target_id, checked_at, error, field_errors, changed_at) "
              "VALUES (?1, ?2, ?3, ?4, (SELECT time FROM events WHERE seq > ?5 AND target_id = ?1 "
              "AND kind = 'change' ORDER BY seq DESC LIMIT 1)) "
              "ON CONFLICT(target_id) DO UPDATE SET checked_at = excluded.checked_at, error = excluded.error, "
              "field_errors = CASE WHEN ?6 THEN field_errors ELSE excluded.field_errors END, "
              "changed_at = COALESCE(excluded.changed_at, changed_at)")
        .bind(1, target_id)
        .bind(2, now_text())
        .bind(3, error)
        .bind(4, field_errors.is_object() && field_errors.size() > 0 ? json_line(field_errors) : QStringLiteral("{}"))
        .bind(5, noted_seq_)
        .bind(6, field_errors.is_object() ? 0LL : 1LL)
        .run();
    noted_seq_ = last_event_seq_;
    // Written once per commit: the mark says the notes cover every event up to it.
    mark_pending_ = true;
}

MonitorStore::~MonitorStore() = default;

void MonitorStore::begin()
{
    if (!db_)
        throw Error(QStringLiteral("状态数据库已关闭"));
    if (!db_->in_transaction())
        db_->exec("BEGIN IMMEDIATE");
}

void MonitorStore::commit()
{
    if (db_ && db_->in_transaction()) {
        if (mark_pending_) {
            db_->kept("INSERT OR REPLACE INTO store_marks (name, value) VALUES ('target_checks', ?1)")
                .bind(1, noted_seq_)
                .run();
            mark_pending_ = false;
        }
        db_->exec("COMMIT");
        if (outbox_added_) {
            outbox_added_ = false;
            if (outbox_listener_)
                outbox_listener_();
        }
    }
}

void MonitorStore::close()
{
    if (!db_)
        return;
    finish_files();
    commit();
    db_->close();
    db_.reset();
}

void MonitorStore::add_target(const Json& target)
{
    begin();
    db_->kept("INSERT INTO targets (id, payload, active) VALUES (?1, ?2, 1) "
              "ON CONFLICT(id) DO UPDATE SET "
              "payload = CASE WHEN active = 0 THEN excluded.payload ELSE payload END, active = 1")
        .bind(1, member_text(target, target_key::ID))
        .bind(2, json_line(target))
        .run();
}

QString MonitorStore::output_path(const QString& relative) const
{
    const QString joined = QDir(directory_).filePath(relative);
    if (!key_within_directory(relative, joined))
        throw Error(OUTSIDE_MESSAGE);
    return joined;
}

std::optional<QString> MonitorStore::key_within_directory(const QString& relative, const QString& joined) const
{
    const QStringList segments = QDir::fromNativeSeparators(relative).split(QLatin1Char('/'));
    const bool plain =
        !QDir::isAbsolutePath(relative) && std::none_of(segments.begin(), segments.end(), [](const QString& segment) {
            // A drive letter ("C:x") or a stream name takes the full check as well.
            return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
                   segment.contains(QLatin1Char(':'));
        });
    const auto within = [this](const QString& key) {
        return key_within(key, directory_key_) ? std::optional<QString>(key) : std::nullopt;
    };
    if (!plain)
        return within(path_key(joined));
    // Resolving every segment costs a readlink each, so an existing folder is resolved once per
    // run; the entry itself is resolved only when it is a link.
    const QString folder = segments.mid(0, segments.size() - 1).join(QLatin1Char('/'));
    auto found = resolved_folders_.constFind(folder);
    if (found == resolved_folders_.constEnd()) {
        const QString folder_path = folder.isEmpty() ? directory_ : QDir(directory_).filePath(folder);
        const QString resolved = resolved_path(folder_path);
        if (!key_within(native_path_key(resolved), directory_key_))
            return std::nullopt;
        if (!QFileInfo(folder_path).isDir())
            return within(path_key(joined));
        found = resolved_folders_.insert(folder, resolved);
    }
    const QFileInfo entry(joined);
    if (entry.isSymLink()) {
        // A dangling link has no resolved path, yet an append through it would create its target.
        if (!key_within(path_key(entry.symLinkTarget()), directory_key_))
            return std::nullopt;
        return within(path_key(joined));
    }
    const QString& name = segments.last();
    return native_path_key(found->endsWith(QLatin1Char('/')) ? QString(*found + name)
                                                             : QString(*found + QLatin1Char('/') + name));
}

QString MonitorStore::subfolder_of(const Json& target) const
{
    return output_subfolder(target, preserve_);
}

QString output_subfolder(const Json& target, bool preserve)
{
    QStringList segments;
    if (preserve) {
        const QString relative = member_text(target, target_key::RELATIVE_PATH);
        for (const QString& segment : relative.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
            if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
                continue;
            segments << segment;
        }
    }
    if (segments.isEmpty())
        return QStringLiteral(".");
    // Target files must never land in the internal folder.
    if (segments.first().compare(INTERNAL_FOLDER, Qt::CaseInsensitive) == 0)
        segments.first() = SOURCES_FOLDER;
    return segments.join(QDir::separator());
}

QString output_layout(const QString& subfolder, bool preserve)
{
    return json_line(Json::array({Json(preserve), Json(subfolder)}));
}

QString MonitorStore::output_base(const Json& target)
{
    const QString target_id = member_text(target, target_key::ID);
    const QString subfolder = subfolder_of(target);
    const QString layout = output_layout(subfolder, preserve_);
    {
        auto find = db_->kept("SELECT relbase FROM outputs WHERE target_id = ?1 AND layout = ?2");
        find.bind(1, target_id).bind(2, layout);
        if (find.step())
            return find.text(0);
    }
    begin();
    const QString stem = clean_name(member_text(target, target_key::LABEL), 72);
    const auto in_subfolder = [&subfolder](const QString& name) {
        return subfolder == QLatin1String(".") ? name : subfolder + QDir::separator() + name;
    };
    const auto key_of = [this](const QString& relative) {
        const std::optional<QString> key = key_within_directory(relative, QDir(directory_).filePath(relative));
        if (!key)
            throw Error(OUTSIDE_MESSAGE);
        return *key;
    };
    const QString prefix_key = key_of(in_subfolder(stem));
    long long index = 1;
    {
        auto counter = db_->kept("SELECT next_index FROM name_counters WHERE prefix_key = ?1");
        counter.bind(1, prefix_key);
        if (counter.step())
            index = std::max(1LL, counter.integer(0));
    }
    auto claimed = db_->kept("SELECT 1 FROM outputs WHERE base_key = ?1");
    for (;; ++index) {
        const QString name = index == 1 ? stem : stem + QLatin1Char('_') + QString::number(index);
        const QString base = in_subfolder(name);
        const QString full = QDir(directory_).filePath(base);
        const QString key = key_of(base);
        claimed.reset();
        claimed.bind(1, key);
        const bool taken =
            claimed.step() || QFileInfo::exists(full + LATEST_SUFFIX) || QFileInfo::exists(full + CHANGES_SUFFIX);
        if (taken)
            continue;
        db_->kept("INSERT INTO outputs (target_id, layout, relbase, base_key) VALUES (?1, ?2, ?3, ?4)")
            .bind(1, target_id)
            .bind(2, layout)
            .bind(3, base)
            .bind(4, key)
            .run();
        db_->kept("INSERT OR REPLACE INTO name_counters (prefix_key, next_index) VALUES (?1, ?2)")
            .bind(1, prefix_key)
            .bind(2, index + 1)
            .run();
        return base;
    }
}

Json MonitorStore::event(const Json& target, const QString& kind, const QString& field_name,
                         const std::optional<QString>& old_value, const std::optional<QString>& new_value,
                         const QString& detail, bool notice, const Json& meta)
{
    const QString relbase = output_base(target);
    const QString time = now_text();
    begin();
    // Numbered before it is written, so the row is written once, its number in its payload.
    const long long seq = next_event_seq();
    last_event_seq_ = seq;
    const Json payload = event_payload(time, kind, target, field_name, old_value, new_value, detail, notice, meta, seq);
    const QString line = json_line(payload);
    db_->kept("INSERT INTO events (seq, time, target_id, kind, locator, field_name, payload, relbase, exported) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)")
        .bind(1, seq)
        .bind(2, time)
        .bind(3, member_text(target, target_key::ID))
        .bind(4, kind)
        .bind(5, member_text(target, target_key::LOCATOR))
        .bind(6, field_name)
        .bind(7, line)
        .bind(8, relbase)
        .run();
    recorded_.push_back({seq, relbase, line.toUtf8() + '\n'});
    if (notice && !notice_channels_.isEmpty()) {
        // In the event's own transaction: a committed alert is always queued for every channel.
        NoticeOutbox(*db_).enqueue(seq, notice_channels_, clock_->wall());
        outbox_added_ = true;
    }
    return payload;
}

long long MonitorStore::next_event_seq()
{
    // The number AUTOINCREMENT would give: one above any the table ever used. The insert moves
    // sqlite_sequence on, so an older program that lets the table number its rows goes on from it.
    auto next = db_->kept("SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'events'), 0), "
                          "COALESCE((SELECT MAX(seq) FROM events), 0)) + 1");
    next.step();
    return next.integer(0);
}

bool MonitorStore::allow_notice(const QString& key, double cooldown)
{
    const double now = clock_->wall();
    {
        auto find = db_->kept("SELECT last_time FROM notices WHERE key = ?1");
        find.bind(1, key);
        if (find.step()) {
            const double elapsed = now - find.real(0);
            if (elapsed >= 0 && elapsed < cooldown)
                return false;
        }
    }
    begin();
    db_->kept("INSERT OR REPLACE INTO notices (key, last_time) VALUES (?1, ?2)").bind(1, key).bind(2, now).run();
    return true;
}

void MonitorStore::flush_events(const StopFlag* stop)
{
    finish_files();
    // Everything not yet journalled is read back below, events not yet handed over included.
    recorded_.clear();
    for (;;) {
        {
            auto pending =
                db_->kept("SELECT seq, payload, relbase FROM events WHERE exported = 0 ORDER BY seq LIMIT ?1");
            pending.bind(1, static_cast<long long>(FLUSH_BATCH));
            while (pending.step())
                recorded_.push_back({pending.integer(0), pending.text(2), pending.text(1).toUtf8() + '\n'});
        }
        if (recorded_.empty())
            return;
        const bool full = int(recorded_.size()) >= FLUSH_BATCH;
        write_files({});
        if (!full || (stop && stop->is_set()))
            return;
    }
}

OutputWriter::Ticket MonitorStore::write_files_later(std::vector<LatestFile> latest)
{
    OutputBatch batch;
    batch.latest = std::move(latest);
    // One append a journal: its lines in ascending event order.
    QHash<QString, std::size_t> journal_of;
    for (const JournalLine& event : recorded_) {
        auto found = journal_of.find(event.relbase);
        if (found == journal_of.end()) {
            found = journal_of.insert(event.relbase, batch.journals.size());
            batch.journals.push_back({output_path(event.relbase + CHANGES_SUFFIX), QByteArray()});
        }
        batch.journals[*found].lines += event.line;
    }
    const OutputWriter::Ticket ticket = writer().submit(std::move(batch));
    writing_[ticket] = std::move(recorded_);
    recorded_.clear();
    return ticket;
}

std::vector<OutputWriter::Ticket> MonitorStore::files_written(double seconds)
{
    std::vector<OutputWriter::Ticket> written;
    if (writing_.empty())
        return written;
    std::exception_ptr failure;
    for (const OutputWriter::Finished& finished : writer_->wait_finished(seconds)) {
        if (reporter_) {
            for (const QString& warning : finished.warnings)
                reporter_(LogLevel::Warning, warning);
        }
        const auto found = writing_.find(finished.ticket);
        if (found == writing_.end())
            continue;
        std::vector<JournalLine> events = std::move(found->second);
        writing_.erase(found);
        if (finished.failure) {
            if (!failure)
                failure = finished.failure;
            // Tried again with the next batch or flush; lines already appended come back as copies.
            std::vector<JournalLine> merged;
            merged.reserve(events.size() + recorded_.size());
            std::merge(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()),
                       std::make_move_iterator(recorded_.begin()), std::make_move_iterator(recorded_.end()),
                       std::back_inserter(merged),
                       [](const JournalLine& a, const JournalLine& b) { return a.seq < b.seq; });
            recorded_ = std::move(merged);
            continue;
        }
        if (!events.empty()) {
            begin();
            auto mark = db_->kept("UPDATE events SET exported = 1 WHERE seq = ?1");
            for (const JournalLine& event : events) {
                mark.reset();
                mark.bind(1, event.seq);
                mark.run();
            }
        }
        written.push_back(finished.ticket);
    }
    if (failure)
        std::rethrow_exception(failure);
    return written;
}

void MonitorStore::set_files_listener(std::function<void()> listener)
{
    writer().set_listener(std::move(listener));
}

void MonitorStore::finish_files()
{
    std::exception_ptr failure;
    while (!writing_.empty()) {
        try {
            files_written(1.0);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void MonitorStore::write_files(std::vector<LatestFile> latest)
{
    write_files_later(std::move(latest));
    finish_files();
    commit();
}

void MonitorStore::mark_all_inactive()
{
    begin();
    db_->exec("UPDATE targets SET active = 0");
}

long long MonitorStore::active_count()
{
    auto count = db_->kept("SELECT COUNT(*) FROM targets WHERE active = 1");
    count.step();
    return count.integer(0);
}

std::vector<std::pair<long long, Json>> MonitorStore::next_batch(long long after_seq, int limit)
{
    std::vector<std::pair<long long, Json>> batch;
    auto select = db_->kept("SELECT seq, payload FROM targets WHERE active = 1 AND seq > ?1 ORDER BY seq LIMIT ?2");
    select.bind(1, after_seq).bind(2, static_cast<long long>(limit));
    while (select.step())
        batch.emplace_back(select.integer(0), parse_json(select.text(1)));
    return batch;
}

BusyHosts MonitorStore::busy_hosts(long long more_than, int limit)
{
    auto select = db_->kept("SELECT host, COUNT(*) AS n FROM (SELECT lumivale_host_key(json_extract(payload, "
                            "'$.locator')) AS host FROM targets WHERE active = 1 AND json_extract(payload, "
                            "'$.kind') IS NOT ?2) WHERE host IS NOT NULL GROUP BY host HAVING n > ?1 "
                            "ORDER BY n DESC, host");
    select.bind(1, more_than).bind(2, TARGET_FILE);
    BusyHosts hosts;
    while (select.step()) {
        if (int(hosts.busiest.size()) < limit)
            hosts.busiest.emplace_back(select.text(0), select.integer(1));
        else
            ++hosts.more;
    }
    return hosts;
}

long long MonitorStore::add_failure(const QString& target_id)
{
    begin();
    db_->kept("UPDATE targets SET failures = failures + 1 WHERE id = ?1").bind(1, target_id).run();
    auto read = db_->kept("SELECT failures FROM targets WHERE id = ?1");
    read.bind(1, target_id);
    return read.step() ? read.integer(0) : 0;
}

long long MonitorStore::clear_failures(const QString& target_id)
{
    long long before = 0;
    {
        auto read = db_->kept("SELECT failures FROM targets WHERE id = ?1");
        read.bind(1, target_id);
        if (read.step())
            before = read.integer(0);
    }
    if (before != 0) {
        begin();
        db_->kept("UPDATE targets SET failures = 0 WHERE id = ?1").bind(1, target_id).run();
    }
    return before;
}

std::optional<std::optional<QString>> MonitorStore::read_baseline(const QString& target_id, const QString& field_id,
                                                                  const QString& signature)
{
    auto read = db_->kept("SELECT value FROM baselines WHERE target_id = ?1 AND field_id = ?2 AND signature = ?3");
    read.bind(1, target_id).bind(2, field_id).bind(3, signature);
    if (!read.step())
        return std::nullopt;
    const Json value = parse_json(read.text(0));
    if (value.is_string())
        return std::optional<QString>(value.as_string());
    return std::optional<QString>();
}

void MonitorStore::write_baseline(const QString& target_id, const QString& field_id, const QString& signature,
                                  const std::optional<QString>& value, const QString& checked_at)
{
    begin();
    db_->kept("INSERT INTO baselines (target_id, field_id, signature, value, checked_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(target_id, field_id, signature) DO UPDATE SET "
              "value = excluded.value, checked_at = excluded.checked_at")
        .bind(1, target_id)
        .bind(2, field_id)
        .bind(3, signature)
        .bind(4, json_line(text_or_null(value)))
        .bind(5, checked_at)
        .run();
}

} // namespace lumivale
