#pragma once

#include <QString>
#include <QStringList>

#include "extract/field_rule.h"

namespace lumivale {

// The name under which a rule from the field editor is stored: `name` itself when none of
// `others` (every other field) holds it, else `name` followed by "_2", "_3"... the first that is
// free. A numbered name never passes FIELD_NAME_LIMIT: `name` is shortened to make room.
QString stored_field_name(const QString& name, const QStringList& others);

// The name of a copy of the field `name`: `name` followed by "_2", "_3"... the first that none of
// `names` (the source included) holds; shortened like stored_field_name.
QString copy_field_name(const QString& name, const QStringList& names);

} // namespace lumivale
