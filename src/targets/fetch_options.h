#pragma once

#include <utility>
#include <vector>

#include <QString>

#include "app/units.h"

namespace lumivale {

class Json;

// The fetch settings of a task, read once from its options record.
struct FetchOptions
{
    int timeout = 15;
    int retries = 2;
    int max_mb = 8;
    QString user_agent;
    QString encoding;
    QString proxy;
    bool use_system_proxy = true;
    std::vector<std::pair<QString, QString>> headers;

    qint64 max_bytes() const { return max_mb * MIB; }
};

// The settings of `options` (a task's options record); missing keys take their defaults, numbers
// are cut to whole values no smaller than the least that works (1 s, 0 retries, 1 MB), an empty
// encoding reads as automatic.
FetchOptions read_fetch_options(const Json& options);

} // namespace lumivale
