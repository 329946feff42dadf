#pragma once

#include <vector>

#include <QColor>
#include <QString>

class QPoint;
class QTextEdit;

namespace lumivale {

// One paragraph of literal text (never read as markup), in `colour` when it is valid, with a tool
// tip of its own when `tool_tip` is not empty (shown by paragraph_tool_tip).
struct Paragraph
{
    QString text;
    QColor colour;
    QString tool_tip = QString();
};

// Appends the paragraphs to `view` in order. Characters that would start another paragraph are
// shown as blanks. One edit for all of them, so the view lays itself out once; when the document
// keeps at most N blocks, only the last N paragraphs are added, as the others would go at once.
void append_paragraphs(QTextEdit* view, const std::vector<Paragraph>& paragraphs);
// The same for one paragraph.
void append_paragraph(QTextEdit* view, const QString& text, const QColor& colour = QColor());

// The tool tip of the paragraph at `position` of `view`'s viewport, or empty when it has none.
QString paragraph_tool_tip(const QTextEdit* view, const QPoint& position);

} // namespace lumivale
