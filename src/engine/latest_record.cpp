/*
 * Builds the JSON of a target's latest-values file: latest_field and latest_failed_field make the
 * entries, and latest_record puts them beside the check time, target and fetch record.
 */
#include "engine/latest_record.h"

#include <utility>

namespace lumivale {

Json latest_field(const QString& id, const QString& name, const std::optional<QString>& value,
                  const QString& condition_error)
{
    // Only the presence of the value decides the status: an empty string still counts as 正常.
    return Json::object({{latest_field_key::ID, id},
                         {latest_field_key::NAME, name},
                         {latest_field_key::STATUS, value ? QStringLiteral("正常") : QStringLiteral("缺失")},
                         {latest_field_key::VALUE, text_or_null(value)},
                         {latest_field_key::CONDITION_ERROR, condition_error}});
}

Json latest_failed_field(const QString& name, const QString& error)
{
    // Carries neither id nor value, so a reader must look at the status before using them.
    return Json::object({{latest_field_key::NAME, name},
                         {latest_field_key::STATUS, QStringLiteral("提取失败")},
                         {latest_field_key::ERROR_TEXT, error}});
}

Json latest_record(const QString& checked_at, const Json& target, const Json& meta, Json fields)
{
    return Json::object({{latest_key::CHECKED_AT, checked_at},
                         {latest_key::TARGET, target},
                         {latest_key::FETCH, meta},
                         {latest_key::FIELDS, std::move(fields)}});
}

} // namespace lumivale
