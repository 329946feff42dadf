#pragma once

#include <vector>

#include <QColor>
#include <QString>

class QTextEdit;

namespace lumivale {

// One paragraph of literal text (never read as markup), in `colour` when it is valid.
struct Paragraph
{
    QString text;
    QColor colour;
};

// Appends the paragraphs to `view` in order. Characters that would start another paragraph are
// shown as blanks. One edit for all of them, so the view lays itself out once; when the document
// keeps at most N blocks, only the last N paragraphs are added, as the others would go at once.
void append_paragraphs(QTextEdit* view, const std::vector<Paragraph>& paragraphs);
// The same for one paragraph.
void append_paragraph(QTextEdit* view, const QString& text, const QColor& colour = QColor());

} // namespace lumivale
