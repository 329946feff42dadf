#pragma once

#include <QColor>
#include <QString>

class QTextEdit;

namespace lumivale {

// Appends `text` to `view` as one new paragraph of literal text (never read as markup), in
// `colour` when it is valid. Characters that would start another paragraph are shown as blanks.
void append_paragraph(QTextEdit* view, const QString& text, const QColor& colour = QColor());

} // namespace lumivale
