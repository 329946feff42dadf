#include "ui/main/field_names.h"

#include "app/text.h"

namespace lumivale {

namespace {

QString numbered(const QString& name, int number)
{
    const QString suffix = QLatin1Char('_') + QString::number(number);
    const int room = FIELD_NAME_LIMIT - suffix.size();
    const QString base = code_point_length(name) > room ? cut_code_points(name, room) : name;
    return base + suffix;
}

QString first_free(const QString& name, const QStringList& taken)
{
    for (int number = 2;; ++number) {
        const QString candidate = numbered(name, number);
        if (!taken.contains(candidate))
            return candidate;
    }
}

} // namespace

QString stored_field_name(const QString& name, const QStringList& others)
{
    return others.contains(name) ? first_free(name, others) : name;
}

QString copy_field_name(const QString& name, const QStringList& names)
{
    return first_free(name, names);
}

} // namespace lumivale
