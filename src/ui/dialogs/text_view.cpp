#include "ui/dialogs/text_view.h"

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

} // namespace lumivale
