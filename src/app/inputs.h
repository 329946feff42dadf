#pragma once

#include <QString>
#include <QStringList>

// The sources text: one text per source.
namespace lumivale {

// The sources text split into source texts; throws Error("输入列表必须是字符串数组") or the
// JSON reader's message.
QStringList split_inputs(const QString& text);
// The inverse used to show a list on one line.
QString join_inputs(const QStringList& items);

} // namespace lumivale
