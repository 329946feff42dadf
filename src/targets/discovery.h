#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "app/json.h"
#include "targets/input_text.h"
#include "targets/target_record.h"

namespace lumivale {

class StopFlag;

// Extensions taken from folders, compared in lower case.
const QStringList& INPUT_EXTENSIONS();

// The lazy sequence of target records that discovery yields. Moving it keeps its position;
// destroying it closes the open list file and folder listing.
class TargetSequence final
{
public:
    struct Impl;
    explicit TargetSequence(std::unique_ptr<Impl> impl);
    TargetSequence(TargetSequence&&) noexcept;
    TargetSequence& operator=(TargetSequence&&) noexcept;
    ~TargetSequence();

    // The next target record, or nothing when discovery is complete. Throws Cancelled when the
    // stop flag is set; every other failure is reported and skipped.
    std::optional<Json> next();

private:
    std::unique_ptr<Impl> impl_;
};

// Addresses typed directly first, then every root (file or folder) in order. Nothing is read
// until next() is called. `output` is the output directory, whose internal folder is never walked.
TargetSequence discover_targets(const QStringList& inputs, bool recursive, bool preserve, const QString& output,
                                const StopFlag* stop, ReportFn report, int max_mb = 8);

} // namespace lumivale
