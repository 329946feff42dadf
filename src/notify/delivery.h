#pragma once

#include <QString>

namespace lumivale {

// How one message fared: accepted, or the failure as the user reads it (the receiver's own
// error text included, secrets hidden) and, when the receiver asked for it, how many seconds to
// wait before the next try.
struct Delivery
{
    bool ok = false;
    QString error;
    double retry_after = -1; // below 0: the receiver said nothing

    static Delivery accepted() { return Delivery{true, QString(), -1}; }
    static Delivery failed(QString why, double wait = -1) { return Delivery{false, std::move(why), wait}; }
};

} // namespace lumivale
