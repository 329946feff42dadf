#pragma once

#include <optional>

#include <QString>

namespace lumivale {

class Json;

// One alert as the windows show it, read once from its event payload when it is taken from the
// bus: the notice list's line and the desktop notice's text are both made from these members.
struct Notice
{
    QString time;
    QString kind; // the payload's `type`
    QString name;
    QString field;
    // Absent when the member is missing or null; a member that is not text reads as its JSON line.
    std::optional<QString> old_value;
    std::optional<QString> new_value;
    std::optional<QString> detail;
    std::optional<QString> target;
};

// The notice of an event payload (or of the test notice, which carries fewer members): missing
// texts read as empty, missing values as absent.
Notice notice_of(const Json& payload);

} // namespace lumivale
