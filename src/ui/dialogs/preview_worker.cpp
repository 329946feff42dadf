#include "ui/dialogs/preview_worker.h"

#include <algorithm>
#include <utility>

#include <QDir>
#include <QStringList>

#include "app/error.h"
#include "app/inputs.h"
#include "app/stop_flag.h"
#include "app/text.h"
#include "extract/document.h"
#include "extract/task_config.h"
#include "targets/discovery.h"
#include "targets/browser.h"
#include "targets/fetch.h"
#include "targets/fetch_options.h"
#include "targets/script_built.h"
#include "targets/target_record.h"

namespace lumivale {
namespace {

int list_limit_mb(const Json& options)
{
    const Json* value = options.find(option_key::MAX_MB);
    const Json& chosen = value && value->is_number() ? *value : DEFAULT_OPTIONS()[option_key::MAX_MB];
    return std::max(1, static_cast<int>(chosen.as_double()));
}

// The first target of the sources text; discovery is closed as soon as it has yielded one, so a
// long list or a large folder costs one target.
Json first_target(const QString& source, const Json& options, const StopFlag& stop)
{
    const QStringList inputs = split_inputs(source);
    QStringList reports;
    std::optional<Json> target;
    {
        // The temporary folder stands in for the output directory: discovery only skips its
        // internal folder.
        TargetSequence targets = discover_targets(
            inputs, true, false, QDir::tempPath(), &stop,
            [&reports](LogLevel, const QString& message) { reports.append(message); }, list_limit_mb(options));
        target = targets.next();
    }
    if (!target)
        throw Error(reports.isEmpty() ? QStringLiteral("请先输入一个网址或有效文件") : reports.first());
    return std::move(*target);
}

QString sample_text(const Document& document)
{
    try {
        return cut_code_points(document.plain(), PREVIEW_SAMPLE_LIMIT);
    } catch (const Error&) {
        // Past the plain-text limit the raw text still shows what the server sent.
        return cut_code_points(document.text(), PREVIEW_SAMPLE_LIMIT);
    }
}

} // namespace

PreviewWorker::PreviewWorker(const QString& source, const Json& options, std::optional<CompiledRule> rule,
                             std::shared_ptr<Document> document, QObject* parent, bool browser)
    : QThread(parent), source_(source), options_(options), rule_(std::move(rule)), document_(std::move(document)),
      browser_(browser)
{
    static const int registered = qRegisterMetaType<PreviewResult>();
    Q_UNUSED(registered);
}

PreviewWorker::~PreviewWorker()
{
    stop();
    wait();
}

void PreviewWorker::run()
{
    try {
        PreviewResult outcome = work();
        emit result(outcome);
    } catch (const Cancelled&) {
        // A stop is silent: the dialog is closing or no longer waits for this run.
    } catch (...) {
        emit failed(current_failure_message());
    }
}

PreviewResult PreviewWorker::work()
{
    PreviewResult outcome;
    // Taken over, so this object holds no document once the run is over.
    outcome.document = std::move(document_);
    bool fetched_plain = false;
    if (!outcome.document) {
        outcome.target = first_target(source_, options_, stop_event_);
        const bool web = outcome.target[target_key::KIND].as_string() != TARGET_FILE;
        if (browser_ && web) {
            // A browser of its own for this one page, ended before the result is shown.
            Browser loader(browser_settings(options_));
            std::vector<CompiledRule> fields;
            if (rule_)
                fields.push_back(*rule_);
            FetchedDocument loaded = loader.load(outcome.target, read_fetch_options(options_), fields, stop_event_);
            outcome.document = std::make_shared<Document>(std::move(loaded.document));
            outcome.in_browser = true;
        } else {
            FetchedDocument fetched = fetch_document(outcome.target, options_, stop_event_);
            outcome.document = std::make_shared<Document>(std::move(fetched.document));
            fetched_plain = web;
        }
    }
    check_stop(stop_event_);

    if (rule_) {
        outcome.value = outcome.document->extract(*rule_);
        if (!outcome.value)
            outcome.hint = empty_match_hint(*outcome.document, rule_->rule());
        // A selector copied from a browser explains the miss better than scripts would.
        outcome.script_built =
            fetched_plain && !outcome.hint && looks_script_built(*outcome.document, !outcome.value.has_value());
        return outcome;
    }
    outcome.loaded = true;
    outcome.candidates = identify_candidates(*outcome.document, &stop_event_);
    outcome.sample = sample_text(*outcome.document);
    outcome.script_built = fetched_plain && looks_script_built(*outcome.document, false);
    return outcome;
}

} // namespace lumivale
