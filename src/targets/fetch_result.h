#pragma once

#include <optional>
#include <variant>
#include <vector>

#include <QString>

#include "app/json.h"

namespace lumivale {

// One field of a fetched document: its value (absent when the field matched nothing), or, when
// its extraction failed, the failure's message.
struct FieldOutcome
{
    QString id;
    std::optional<QString> value;
    std::optional<QString> failure;

    bool failed() const noexcept { return failure.has_value(); }
};

// The document was fetched and built: every field's outcome in field order, the fetch meta
// record (see fetch_meta_key) and the seconds of its `elapsed` spent waiting for the host's turn.
struct Fetched
{
    std::vector<FieldOutcome> fields;
    Json meta;
    double host_wait = 0;

    // The outcome of the field with `id`, or null when the result has none.
    const FieldOutcome* field(const QString& id) const;
    // Fields extracted without failure.
    int value_count() const;
    bool any_failed() const;
};

// The stop flag ended the fetch or the extraction: nothing is recorded.
struct Stopped
{
};

// Fetching or building the document failed as a whole.
struct Failed
{
    QString message;
};

// What one check of a target came to, handed from a fetch thread to the worker. Every way of
// fetching a page produces this same value.
struct FetchResult
{
    Json target;
    std::variant<Fetched, Stopped, Failed> outcome;

    const Fetched* fetched() const noexcept { return std::get_if<Fetched>(&outcome); }
    const Failed* failed() const noexcept { return std::get_if<Failed>(&outcome); }
    bool stopped() const noexcept { return std::holds_alternative<Stopped>(outcome); }
};

} // namespace lumivale
