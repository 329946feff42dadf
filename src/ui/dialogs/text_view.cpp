#include "ui/dialogs/text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QPoint>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace lumivale {

void append_paragraphs(QTextEdit* view, const std::vector<Paragraph>& paragraphs)
{
    if (paragraphs.empty())
        return;
    QTextDocument* document = view->document();
    std::size_t first = 0;
    const int kept = document->maximumBlockCount();
    if (kept > 0 && paragraphs.size() > std::size_t(kept))
        first = paragraphs.size() - std::size_t(kept);
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (std::size_t i = first; i < paragraphs.size(); ++i) {
        QString line = paragraphs[i].text;
        for (QChar& c : line) {
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::ParagraphSeparator ||
                c == QChar::LineSeparator)
                c = QLatin1Char(' ');
        }
        QTextCharFormat format;
        if (paragraphs[i].colour.isValid())
            format.setForeground(paragraphs[i].colour);
        if (!paragraphs[i].tool_tip.isEmpty())
            format.setToolTip(paragraphs[i].tool_tip);
        // The first paragraph fills the empty block every document starts with.
        if (!document->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), format);
        cursor.insertText(line, format);
    }
    cursor.endEditBlock();
}

void append_paragraph(QTextEdit* view, const QString& text, const QColor& colour)
{
    append_paragraphs(view, {Paragraph{text, colour}});
}

QString paragraph_tool_tip(const QTextEdit* view, const QPoint& position)
{
    const QTextBlock block = view->cursorForPosition(position).block();
    if (!block.isValid())
        return QString();
    // Below the last paragraph the nearest one is found too: only a point on it counts.
    const QPointF in_document =
        QPointF(position) + QPointF(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
    if (!view->document()->documentLayout()->blockBoundingRect(block).contains(in_document))
        return QString();
    QTextCursor inside(block);
    // A cursor reads the format of the character before it.
    inside.movePosition(QTextCursor::NextCharacter);
    return inside.charFormat().toolTip();
}

} // namespace lumivale
