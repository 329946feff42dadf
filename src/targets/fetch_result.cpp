#include "targets/fetch_result.h"

#include <algorithm>

namespace lumivale {

const FieldOutcome* Fetched::field(const QString& id) const
{
    const auto found =
        std::find_if(fields.begin(), fields.end(), [&id](const FieldOutcome& outcome) { return outcome.id == id; });
    return found == fields.end() ? nullptr : &*found;
}

int Fetched::value_count() const
{
    return int(
        std::count_if(fields.begin(), fields.end(), [](const FieldOutcome& outcome) { return !outcome.failed(); }));
}

bool Fetched::any_failed() const
{
    return std::any_of(fields.begin(), fields.end(), [](const FieldOutcome& outcome) { return outcome.failed(); });
}

} // namespace lumivale
