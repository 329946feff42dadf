#pragma once

#include <QString>

#include "app/json.h"
#include "targets/target_record.h"

namespace lumivale::test {

// A target record with an id the test chooses, as the store and the history keep it (discovery
// would derive the id from the locator; tests that only read records back name targets freely).
inline Json stored_target(const QString& id, const QString& locator, const QString& origin = QString())
{
    return Json::object({{target_key::ID, id},
                         {target_key::LOCATOR, locator},
                         {target_key::KIND, TARGET_URL},
                         {target_key::ORIGIN, origin},
                         {target_key::RELATIVE_PATH, QString()},
                         {target_key::LABEL, id}});
}

} // namespace lumivale::test
