#include "targets/discovery.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/error.h"
#include "app/addresses.h"
#include "app/paths.h"
#include "app/units.h"
#include "app/output_names.h"
#include "app/stop_flag.h"
#include "app/text.h"
#include "targets/list_formats.h"

namespace fs = std::filesystem;

namespace lumivale {

const QStringList& INPUT_EXTENSIONS()
{
    static const QStringList extensions = {QStringLiteral(".csv"),  QStringLiteral(".htm"), QStringLiteral(".html"),
                                           QStringLiteral(".json"), QStringLiteral(".txt"), QStringLiteral(".url")};
    return extensions;
}

namespace {

fs::path to_fs(const QString& path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_fs(const fs::path& path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool is_link(const fs::directory_entry& entry, const QString& path)
{
    std::error_code ec;
    if (entry.is_symlink(ec))
        return true;
#ifdef Q_OS_WIN
    // Junctions are not symbolic links to the standard library, but they are links all the same.
    return QFileInfo(path).isJunction();
#else
    Q_UNUSED(path);
    return false;
#endif
}

// Yields the targets of one source file.
class FileReader
{
public:
    virtual ~FileReader() = default;
    virtual std::optional<Json> next() = 0;
};

struct FileContext
{
    QString path;     // as found on disk, native separators
    QString relative; // preserved folder path, native separators
    QString name;     // file name
    QString stem;
    const StopFlag* stop = nullptr;
    ReportFn report;
    int max_mb = 8;
};

// One target for the file itself (pages, JSON data documents).
class SingleReader final : public FileReader
{
public:
    explicit SingleReader(Json record) : record_(std::move(record)) {}
    std::optional<Json> next() override
    {
        if (done_)
            return std::nullopt;
        done_ = true;
        return std::move(record_);
    }

private:
    Json record_;
    bool done_ = false;
};

Json local_target(const FileContext& file)
{
    return target_record(file.path, file.path, file.relative);
}

// List entries are normalised once here; target_record would only repeat it.
Json address_target(const FileContext& file, const QString& address, const QString& label)
{
    return canonical_target_record(TARGET_URL, normalize_url(address), file.path, file.relative, label);
}

class TxtReader final : public FileReader
{
public:
    explicit TxtReader(FileContext file)
        : file_(std::move(file)), text_(input_text_stream(file_.path, file_.stop)),
          lines_(*text_, file_.stop, file_.report, file_.name)
    {
    }

    std::optional<Json> next() override
    {
        while (auto line = lines_.next()) {
            const QString text = trim_space(line->second);
            if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
                continue;
            const int tab = text.indexOf(QLatin1Char('\t'));
            const QString label =
                tab < 0 ? file_.stem + QLatin1Char('_') + QString::number(line->first) : text.left(tab);
            const QString address = tab < 0 ? text : trim_space(text.mid(tab + 1));
            try {
                return address_target(file_, address, label);
            } catch (const Error& error) {
                // "网址<Tab>名称" is the order people guess; saying the address is wrong would mislead.
                const bool swapped = tab >= 0 && is_url(trim_space(label)) && !is_url(address);
                file_.report(LogLevel::Error,
                             QStringLiteral("%1 第 %2 行：%3")
                                 .arg(file_.name, QString::number(line->first),
                                      swapped ? QStringLiteral("格式应为 名称<Tab>网址") : error.message()));
            }
        }
        return std::nullopt;
    }

private:
    FileContext file_;
    std::unique_ptr<InputText> text_;
    BoundedLines lines_;
};

class CsvListReader final : public FileReader
{
public:
    explicit CsvListReader(FileContext file)
        : file_(std::move(file)), text_(input_text_stream(file_.path, file_.stop)), csv_(*text_, file_.stop)
    {
        const std::optional<QStringList> header = csv_.next();
        QStringList names;
        if (header) {
            for (const QString& cell : *header)
                names.append(trim_space(cell).toLower());
        }
        for (const char* name : {"url", "网址", "链接"}) {
            url_column_ = names.indexOf(QString::fromUtf8(name));
            if (url_column_ >= 0)
                break;
        }
        if (url_column_ < 0)
            throw Error(QStringLiteral("CSV 第一行必须有 url 或 网址 列，可选 name 或 名称 列"));
        name_column_ = names.indexOf(QStringLiteral("name"));
        if (name_column_ < 0)
            name_column_ = names.indexOf(QStringLiteral("名称"));
    }

    std::optional<Json> next() override
    {
        while (auto record = csv_.next()) {
            const long long number = csv_.record_number();
            const QString address = url_column_ < record->size() ? trim_space(record->at(url_column_)) : QString();
            if (address.isEmpty())
                continue;
            QString label = name_column_ >= 0 && name_column_ < record->size() ? record->at(name_column_) : QString();
            if (label.isEmpty())
                label = file_.stem + QLatin1Char('_') + QString::number(number - 1);
            try {
                return address_target(file_, address, label);
            } catch (const Error& error) {
                file_.report(
                    LogLevel::Error,
                    QStringLiteral("%1 第 %2 行：%3").arg(file_.name, QString::number(number), error.message()));
            }
        }
        return std::nullopt;
    }

private:
    FileContext file_;
    std::unique_ptr<InputText> text_;
    CsvReader csv_;
    int url_column_ = -1;
    int name_column_ = -1;
};

class JsonListReader final : public FileReader
{
public:
    JsonListReader(FileContext file, std::vector<Json> items) : file_(std::move(file)), items_(std::move(items)) {}

    std::optional<Json> next() override
    {
        while (index_ < items_.size()) {
            check_stop(file_.stop);
            const Json item = std::move(items_[index_]);
            const size_t number = ++index_;
            try {
                return item_target(item, number);
            } catch (const Error& error) {
                file_.report(
                    LogLevel::Error,
                    QStringLiteral("%1 第 %2 项无效：%3").arg(file_.name, QString::number(number), error.message()));
            }
        }
        items_.clear();
        return std::nullopt;
    }

private:
    Json item_target(const Json& item, size_t number) const
    {
        const QString fallback = file_.stem + QLatin1Char('_') + QString::number(number);
        if (item.is_string())
            return address_target(file_, item.as_string(), fallback);
        if (!item.is_object())
            throw Error(QStringLiteral("应为网址文字，或带 url 成员的对象"));
        const Json* url = item.find(QStringLiteral("url"));
        if (!url)
            throw Error(QStringLiteral("对象缺少 url 成员"));
        if (!url->is_string())
            throw Error(QStringLiteral("url 成员必须是文字"));
        const Json& name = item[QStringLiteral("name")];
        QString label;
        if (name.is_string())
            label = name.as_string();
        else if (name.is_number() || (name.is_bool() && name.as_bool()))
            label = json_line(name);
        return address_target(file_, url->as_string(), label.isEmpty() ? fallback : label);
    }

    FileContext file_;
    std::vector<Json> items_;
    size_t index_ = 0;
};

std::unique_ptr<FileReader> open_json(FileContext file)
{
    const qint64 limit = file.max_mb * MIB;
    const QFileInfo info(file.path);
    if (info.size() > limit) {
        throw Error(
            QStringLiteral("JSON 超过 %1 MB，请提高体积上限，或把大批量网址清单改为 TXT / CSV").arg(file.max_mb));
    }
    QString text;
    {
        const std::unique_ptr<InputText> stream = input_text_stream(file.path, file.stop);
        text = stream->read_all();
    }
    std::optional<std::vector<Json>> items = json_list_items(parse_json(text));
    text.clear();
    if (!items)
        return std::make_unique<SingleReader>(local_target(file));
    return std::make_unique<JsonListReader>(std::move(file), std::move(*items));
}

std::unique_ptr<FileReader> open_shortcut(const FileContext& file)
{
    const std::unique_ptr<InputText> text = input_text_stream(file.path, file.stop);
    BoundedLines lines(*text, file.stop, file.report, file.name);
    const std::optional<QString> url = ini_value(lines, QStringLiteral("InternetShortcut"), QStringLiteral("URL"));
    if (!url)
        throw Error(QStringLiteral("快捷方式缺少 [InternetShortcut] 节中的 URL"));
    return std::make_unique<SingleReader>(address_target(file, *url, file.stem));
}

// Null for a type that is not read (reported as a warning).
std::unique_ptr<FileReader> open_file(FileContext file)
{
    const QString suffix = file_suffix(file.name);
    if (suffix == QLatin1String(".htm") || suffix == QLatin1String(".html"))
        return std::make_unique<SingleReader>(local_target(file));
    if (suffix == QLatin1String(".json"))
        return open_json(std::move(file));
    if (suffix == QLatin1String(".csv"))
        return std::make_unique<CsvListReader>(std::move(file));
    if (suffix == QLatin1String(".txt"))
        return std::make_unique<TxtReader>(std::move(file));
    if (suffix == QLatin1String(".url"))
        return open_shortcut(file);
    file.report(LogLevel::Warning, QStringLiteral("不支持的文件类型：") + file.path);
    return nullptr;
}

struct FoundFile
{
    QString path;
    QString relative;
};

} // namespace

struct TargetSequence::Impl
{
    QStringList inputs;
    bool recursive = false;
    bool preserve = false;
    QString internal_key;
    const StopFlag* stop = nullptr;
    ReportFn report;
    int max_mb = 8;

    int input_index = 0;
    bool roots_ready = false;
    std::vector<QString> roots;
    int folder_roots = 0;
    size_t root_index = 0;

    // The walk of the current folder root.
    bool walking = false;
    QString walk_root;
    bool walk_found = false;
    std::vector<QString> stack;
    std::optional<fs::directory_iterator> listing;
    QString listing_folder;

    std::unique_ptr<FileReader> reader;
    QString reader_path;

    std::optional<Json> next();
    std::optional<Json> next_address();
    std::optional<FoundFile> next_file();
    std::optional<FoundFile> next_entry();
    QString relative_of(const QString& folder) const;
    void open(const FoundFile& found);
    void fail_file(const QString& path, const QString& reason)
    {
        report(LogLevel::Error, QStringLiteral("导入失败 %1：%2").arg(path, reason));
    }
};

std::optional<Json> TargetSequence::Impl::next_address()
{
    while (input_index < inputs.size()) {
        check_stop(stop);
        const QString& input = inputs.at(input_index++);
        if (is_url(input)) {
            try {
                return target_record(input);
            } catch (const Error& error) {
                report(LogLevel::Error, QStringLiteral("网址无效：%1；%2").arg(input, error.message()));
            }
            continue;
        }
        QFileInfo info(QDir::current().absoluteFilePath(expand_path(input)));
        // "htp://…" is a mistyped address, not a path below the current folder.
        if (!info.exists() && looks_like_address(input)) {
            report(LogLevel::Error, QStringLiteral("网址无效：%1；%2").arg(input, URL_SCHEME_MESSAGE));
            continue;
        }
        QString root = QDir::cleanPath(info.absoluteFilePath());
        if (info.exists())
            root = info.canonicalFilePath();
        roots.push_back(root);
    }
    return std::nullopt;
}

QString TargetSequence::Impl::relative_of(const QString& folder) const
{
    if (!recursive || !preserve)
        return QString();
    QString relative = QDir(walk_root).relativeFilePath(folder);
    if (relative == QLatin1String("."))
        relative.clear();
    if (folder_roots > 1) {
        const QString name = QFileInfo(walk_root).fileName();
        relative = relative.isEmpty() ? name : name + QLatin1Char('/') + relative;
    }
    return native(relative);
}

std::optional<FoundFile> TargetSequence::Impl::next_entry()
{
    std::error_code ec;
    while (*listing != fs::directory_iterator()) {
        check_stop(stop);
        const fs::directory_entry entry = **listing;
        listing->increment(ec);
        if (ec) {
            report(LogLevel::Error, QStringLiteral("无法读取目录 %1：%2")
                                        .arg(native(listing_folder), QString::fromLocal8Bit(ec.message().c_str())));
            break;
        }
        const QString path = from_fs(entry.path());
        if (is_link(entry, path))
            continue;
        std::error_code type_ec;
        if (entry.is_directory(type_ec)) {
            if (recursive && path_key(path) != internal_key)
                stack.push_back(path);
            continue;
        }
        if (!entry.is_regular_file(type_ec))
            continue;
        const QString name = from_fs(entry.path().filename());
        if (!INPUT_EXTENSIONS().contains(file_suffix(name)) || name.endsWith(LATEST_SUFFIX) ||
            name.endsWith(CONFIG_SUFFIX))
            continue;
        return FoundFile{native(path), relative_of(listing_folder)};
    }
    listing.reset();
    return std::nullopt;
}

std::optional<FoundFile> TargetSequence::Impl::next_file()
{
    for (;;) {
        if (walking) {
            if (listing) {
                if (auto found = next_entry()) {
                    walk_found = true;
                    return found;
                }
                continue;
            }
            if (stack.empty()) {
                walking = false;
                // Otherwise a folder of other files would end the scan without a word.
                if (!walk_found)
                    report(LogLevel::Warning, QStringLiteral("文件夹中没有可监测的网页或清单：") + native(walk_root));
                continue;
            }
            check_stop(stop);
            listing_folder = stack.back();
            stack.pop_back();
            std::error_code ec;
            fs::directory_iterator it(to_fs(listing_folder), ec);
            if (ec) {
                report(LogLevel::Error, QStringLiteral("无法读取目录 %1：%2")
                                            .arg(native(listing_folder), QString::fromLocal8Bit(ec.message().c_str())));
                continue;
            }
            listing.emplace(std::move(it));
            continue;
        }
        if (root_index >= roots.size())
            return std::nullopt;
        check_stop(stop);
        const QString root = roots[root_index++];
        const QFileInfo info(root);
        if (info.isFile())
            return FoundFile{native(root), QString()};
        if (!info.isDir()) {
            report(LogLevel::Error, QStringLiteral("路径不存在：") + native(root));
            continue;
        }
        walking = true;
        walk_found = false;
        walk_root = root;
        stack.assign(1, root);
    }
}

void TargetSequence::Impl::open(const FoundFile& found)
{
    FileContext file;
    file.path = found.path;
    file.relative = found.relative;
    file.name = QFileInfo(found.path).fileName();
    file.stem = file_stem(file.name);
    file.stop = stop;
    file.report = report;
    file.max_mb = max_mb;
    reader_path = found.path;
    reader = open_file(std::move(file));
}

std::optional<Json> TargetSequence::Impl::next()
{
    if (auto address = next_address())
        return address;
    if (!roots_ready) {
        roots_ready = true;
        for (const QString& root : roots) {
            if (QFileInfo(root).isDir())
                ++folder_roots;
        }
    }
    for (;;) {
        if (reader) {
            try {
                if (auto record = reader->next())
                    return record;
            } catch (const Cancelled&) {
                reader.reset();
                throw;
            } catch (...) {
                fail_file(reader_path, current_failure_message());
            }
            reader.reset();
        }
        check_stop(stop);
        const std::optional<FoundFile> found = next_file();
        if (!found)
            return std::nullopt;
        check_stop(stop);
        try {
            open(*found);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            fail_file(found->path, current_failure_message());
        }
    }
}

TargetSequence::TargetSequence(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TargetSequence::TargetSequence(TargetSequence&&) noexcept = default;
TargetSequence& TargetSequence::operator=(TargetSequence&&) noexcept = default;
TargetSequence::~TargetSequence() = default;

std::optional<Json> TargetSequence::next()
{
    return impl_ ? impl_->next() : std::nullopt;
}

TargetSequence discover_targets(const QStringList& inputs, bool recursive, bool preserve, const QString& output,
                                const StopFlag* stop, ReportFn report, int max_mb)
{
    auto impl = std::make_unique<TargetSequence::Impl>();
    impl->inputs = inputs;
    impl->recursive = recursive;
    impl->preserve = preserve;
    const QString output_dir = QDir::cleanPath(QDir::current().absoluteFilePath(expand_path(output)));
    impl->internal_key = path_key(output_dir + QLatin1Char('/') + INTERNAL_FOLDER);
    impl->stop = stop;
    impl->report = report ? std::move(report) : [](LogLevel, const QString&) {};
    impl->max_mb = max_mb;
    return TargetSequence(std::move(impl));
}

} // namespace lumivale
