#pragma once

// What the benchmarks on a display share: waiting in the window's event loop, and the median of
// what they measured.

#include <algorithm>
#include <functional>
#include <vector>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace lumivale::bench {

// Runs the event loop (without spinning) until `done`, checked every few milliseconds, or until
// `limit_ms` have passed; returns whether it is done.
inline bool run_until(const std::function<bool()>& done, int limit_ms)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > limit_ms)
            loop.quit();
    });
    tick.start(2);
    if (!done())
        loop.exec();
    return done();
}

// 0 when there are no values.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace lumivale::bench
