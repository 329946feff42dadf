#include <gtest/gtest.h>

#include <QStringList>

#include "support/qt_print.h"
#include "ui/dialogs/text_diff.h"

namespace lumivale {
namespace {

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

QString joined(const std::vector<DiffRun>& runs)
{
    QString text;
    for (const DiffRun& run : runs)
        text += run.text;
    return text;
}

// The runs written as "same[changed]same": a readable picture of one side.
QString marked(const std::vector<DiffRun>& runs)
{
    QString text;
    for (const DiffRun& run : runs)
        text += run.changed ? QLatin1Char('[') + run.text + QLatin1Char(']') : run.text;
    return text;
}

// Whatever the level, each side's runs give back its text, never cut inside a surrogate pair,
// with no two neighbours of the same kind, and within the budget.
void expect_sound(const QString& old_text, const QString& new_text, const TextDiff& diff)
{
    EXPECT_EQ(joined(diff.old_runs), old_text);
    EXPECT_EQ(joined(diff.new_runs), new_text);
    for (const auto* runs : {&diff.old_runs, &diff.new_runs}) {
        for (size_t i = 0; i < runs->size(); ++i) {
            const DiffRun& run = (*runs)[i];
            EXPECT_FALSE(run.text.isEmpty());
            EXPECT_FALSE(run.text.front().isLowSurrogate() && i > 0 && (*runs)[i - 1].text.back().isHighSurrogate())
                << "a pair split between runs " << i - 1 << " and " << i;
            if (i > 0) {
                EXPECT_NE(run.changed, (*runs)[i - 1].changed);
            }
        }
    }
    EXPECT_LE(diff.comparisons, DIFF_BUDGET);
}

TEST(TextDiff, MarksChangedCodePoints)
{
    struct Case
    {
        const char* name;
        QString old_text;
        QString new_text;
        QString old_marked;
        QString new_marked;
    };
    const QString grin = QString::fromUcs4(U"\U0001F600"); // D83D DE00
    const QString beam = QString::fromUcs4(U"\U0001F601"); // D83D DE01: the same high surrogate
    const QString lone = QString(QChar(0xD83D));
    const Case cases[] = {
        {"Chinese text", str("库存：有货，预计明天发货"), str("库存：缺货，预计后天发货"),
         str("库存：[有]货，预计[明]天发货"), str("库存：[缺]货，预计[后]天发货")},
        {"price", str("¥120"), str("¥90"), str("¥[12]0"), str("¥[9]0")},
        // The two emoji share their first UTF-16 unit; each is one changed character.
        {"surrogate pair", str("价格") + grin + str("下降"), str("价格") + beam + str("下降"),
         str("价格[") + grin + str("]下降"), str("价格[") + beam + str("]下降")},
        {"pair against its own first unit", str("a") + grin, str("a") + lone, str("a[") + grin + str("]"),
         str("a[") + lone + str("]")},
        {"insertion only", str("投标截止6月1日"), str("投标截止时间延至6月1日"), str("投标截止6月1日"),
         str("投标截止[时间延至]6月1日")},
        {"equal", str("无变化"), str("无变化"), str("无变化"), str("无变化")},
        {"from empty", QString(), str("新"), QString(), str("[新]")},
        {"to empty", str("旧"), QString(), str("[旧]"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextDiff diff = diff_text(c.old_text, c.new_text);
        EXPECT_EQ(diff.level, TextDiff::Level::characters);
        EXPECT_EQ(marked(diff.old_runs), c.old_marked);
        EXPECT_EQ(marked(diff.new_runs), c.new_marked);
        expect_sound(c.old_text, c.new_text, diff);
    }
}

// 4,000 lines of 50 characters: 200,000 code points, from a small alphabet so that single
// characters give no anchors and a character comparison of the whole could not be afforded.
QStringList page_lines()
{
    QStringList lines;
    for (int i = 0; i < 4000; ++i) {
        QString line = QStringLiteral("%1 ").arg(i, 5, 10, QLatin1Char('0'));
        while (line.size() < 49)
            line += QLatin1Char("abcde"[(i * 7 + line.size()) % 5]);
        lines << line + QLatin1Char('\n');
    }
    return lines;
}

TEST(TextDiff, LongValuesFallBackToLinesWithinTheBudget)
{
    const QStringList lines = page_lines();
    const QString old_text = lines.join(QString());
    ASSERT_EQ(old_text.size(), 200000);

    // Every 40th line changes one character, the first and last lines included, so that the
    // common ends do not shrink the comparison.
    QStringList changed = lines;
    int changed_lines = 0;
    for (int i = 0; i < changed.size(); i += 40) {
        changed[i][10] = QLatin1Char('#');
        ++changed_lines;
    }
    changed.back()[10] = QLatin1Char('#');
    ++changed_lines;
    const QString new_text = changed.join(QString());

    const TextDiff diff = diff_text(old_text, new_text);
    EXPECT_EQ(diff.level, TextDiff::Level::lines);
    expect_sound(old_text, new_text, diff);
    // Changed lines are refined: exactly the one character of each is marked on each side.
    int removed = 0;
    for (const DiffRun& run : diff.old_runs)
        removed += run.changed ? int(run.text.size()) : 0;
    int added = 0;
    for (const DiffRun& run : diff.new_runs) {
        if (run.changed) {
            added += int(run.text.size());
            EXPECT_EQ(run.text, QStringLiteral("#"));
        }
    }
    EXPECT_EQ(removed, changed_lines);
    EXPECT_EQ(added, changed_lines);
}

TEST(TextDiff, LongSingleLinesAreAnchoredOrMarkedWhole)
{
    // One 200,000-character line against another with nothing in the same place: no line is
    // shared and no character occurs once, so the whole is one change, at no engine cost.
    const QString old_text = QString(200000, QLatin1Char('a'));
    const QString new_text = QString(100000, QLatin1Char('b')) + QString(100000, QLatin1Char('c'));
    const TextDiff diff = diff_text(old_text, new_text);
    EXPECT_EQ(diff.level, TextDiff::Level::lines);
    expect_sound(old_text, new_text, diff);
    ASSERT_EQ(diff.old_runs.size(), 1u);
    EXPECT_TRUE(diff.old_runs[0].changed);
    ASSERT_EQ(diff.new_runs.size(), 1u);
    EXPECT_TRUE(diff.new_runs[0].changed);

    // A long line of Chinese text changed in two far-apart places: characters that occur once
    // on each side anchor the comparison, so only the changed characters are marked.
    QString chinese;
    for (int i = 0; i < 20000; ++i)
        chinese += QChar(0x4E00 + i);
    QString edited = chinese;
    edited[1000] = QChar(0x3007);
    edited[19000] = QChar(0x3007);
    const TextDiff far = diff_text(chinese, edited);
    expect_sound(chinese, edited, far);
    QStringList added;
    for (const DiffRun& run : far.new_runs) {
        if (run.changed)
            added << run.text;
    }
    EXPECT_EQ(added, (QStringList{QString(QChar(0x3007)), QString(QChar(0x3007))}));
}

} // namespace
} // namespace lumivale
