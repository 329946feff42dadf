#pragma once

#include <QString>

namespace lumivale {

// One entry of a closed vocabulary (extraction modes, conditions, channel kinds, event kinds):
// what the user sees and what is stored.
struct VocabularyEntry
{
    QString label;
    QString key;
};

} // namespace lumivale
