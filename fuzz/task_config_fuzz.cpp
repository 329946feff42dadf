#include <QFile>
#include <QTemporaryDir>

#include "app/error.h"
#include "app/json.h"
#include "extract/task_config.h"
#include "fuzz_support.h"

// Task files: the input is a task file. A document validation accepts is normal (validating it
// again changes nothing), stays valid once secrets are taken out, and reads back from the
// indented form it is saved in.
namespace lumivale::fuzz {

namespace {

QString task_path()
{
    static const QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    return dir.filePath(QStringLiteral("task.json"));
}

Json revalidated(const Json& config, const char* what)
{
    try {
        return validate_config(config);
    } catch (const Error& error) {
        fail(what, error.message() + QStringLiteral("\n") + json_line(config));
    }
}

} // namespace

void fuzz_one(const std::uint8_t* data, std::size_t size)
{
    const QString path = task_path();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("cannot write the task file");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    Json config;
    try {
        config = validate_config(read_config_file(path));
    } catch (const Error&) {
        return;
    }
    FUZZ_CHECK(revalidated(config, "a validated task fails validation") == config, json_line(config));
    const Json safe = safe_config(config);
    FUZZ_CHECK(revalidated(safe, "a task without its secrets fails validation") == safe, json_line(safe));
    const QString saved = json_indented(safe);
    FUZZ_CHECK(parse_json(saved) == safe, saved);
}

} // namespace lumivale::fuzz
