#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QMetaType>
#include <QString>
#include <QThread>

#include "app/json.h"
#include "app/stop_flag.h"
#include "extract/candidates.h"
#include "extract/compiled_rule.h"
#include "extract/selector_hint.h"

namespace lumivale {

class Document;

// What one preview run produced. After a load: document, candidates, sample and target. After a
// test: document, value (nullopt when the rule matched nothing) and target (null when the loaded
// document was reused). The document is shared: the dialog keeps it for the next test.
struct PreviewResult
{
    std::shared_ptr<Document> document;
    bool loaded = false;
    std::vector<Candidate> candidates;
    QString sample;
    Json target;
    std::optional<QString> value;
    // After a test that matched nothing: why, when the selector looks copied from a browser.
    std::optional<SelectorHint> hint;
    // The document came from the browser, not from a plain fetch.
    bool in_browser = false;
    // A plain fetch whose page looks built by scripts (a script wall, an empty page shell, or a
    // tested field that came out absent): loading it in the browser may help.
    bool script_built = false;
};

// Most characters of a sample's text handed to the dialog.
constexpr int PREVIEW_SAMPLE_LIMIT = 20000;

// Loads a sample or tests a rule off the GUI thread with the engine's own discovery, fetching,
// extraction and candidate listing, so the preview shows what monitoring extracts. Reports once
// through `result` or `failed` (queued to the GUI thread), or nothing when stopped. Never touches
// a widget; the document it is given must not be used elsewhere until the thread has finished.
class PreviewWorker final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreviewWorker)

public:
    // `rule` null loads the source and lists candidates; with a rule (compiled once by the caller,
    // as a run compiles its fields) the value is extracted from `document`, or from the source's
    // first target when `document` is null.
    // With `browser`, a web address is loaded in a headless browser on the program's own profile.
    PreviewWorker(const QString& source, const Json& options, std::optional<CompiledRule> rule,
                  std::shared_ptr<Document> document, QObject* parent = nullptr, bool browser = false);
    // Stops and waits, so the thread never outlives its object.
    ~PreviewWorker() override;

    // Asks the run to end as soon as it can; thread-safe.
    void stop() { stop_event_.set(); }

signals:
    void result(const lumivale::PreviewResult& result);
    void failed(const QString& message);

protected:
    void run() override;

private:
    PreviewResult work();

    const QString source_;
    const Json options_;
    const std::optional<CompiledRule> rule_;
    std::shared_ptr<Document> document_;
    const bool browser_;
    StopFlag stop_event_;
};

} // namespace lumivale

Q_DECLARE_METATYPE(lumivale::PreviewResult)
