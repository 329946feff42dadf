#pragma once

#include <QString>

#include "targets/fetch_options.h"

namespace lumivale {

class Json;

// The options a run reads, taken once from a task's options record: its rounds, its pool, its
// notices and, for every fetch, the fetch settings. read_run_options fills every member.
struct RunOptions
{
    int interval = 0;
    bool once = false;
    int workers = 0;
    double host_gap = 0;
    bool rescan = false;
    int max_mb = 0;
    double cooldown = 0;
    long long failure_threshold = 0;
    bool failure_notice = false;
    bool notify_initial = false;
    double merge_window = 0;
    // "off", "auto" or "always": which web targets are loaded in a browser.
    QString browser;
    FetchOptions fetch;
};

// The options of `options` (a validated task's options record); missing keys take their defaults.
RunOptions read_run_options(const Json& options);

} // namespace lumivale
