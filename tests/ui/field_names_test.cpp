#include <gtest/gtest.h>

#include "support/qt_print.h"
#include "ui/main/field_names.h"

namespace lumivale {
namespace {

TEST(FieldNames, EditorNamesGetTheFirstFreeNumber)
{
    struct Case
    {
        const char* name;
        QString returned;
        QStringList others;
        QString stored;
    };
    const QString long80 = QString(80, QChar(0x540D));
    const QString long79 = QString(79, QChar(0x540D));
    const Case cases[] = {
        {"free name stays", QStringLiteral("价格"), {QStringLiteral("库存")}, QStringLiteral("价格")},
        {"taken name gets _2", QStringLiteral("价格"), {QStringLiteral("价格")}, QStringLiteral("价格_2")},
        {"_2 taken as well gives _3",
         QStringLiteral("价格"),
         {QStringLiteral("价格"), QStringLiteral("价格_2")},
         QStringLiteral("价格_3")},
        {"numbers go on past nine",
         QStringLiteral("a"),
         {QStringLiteral("a"), QStringLiteral("a_2"), QStringLiteral("a_3"), QStringLiteral("a_4"),
          QStringLiteral("a_5"), QStringLiteral("a_6"), QStringLiteral("a_7"), QStringLiteral("a_8"),
          QStringLiteral("a_9")},
         QStringLiteral("a_10")},
        {"an 80-character name is shortened to fit its suffix",
         long80,
         {long80},
         QString(78, QChar(0x540D)) + QStringLiteral("_2")},
        {"a 79-character name too", long79, {long79}, QString(78, QChar(0x540D)) + QStringLiteral("_2")},
        {"a longer suffix shortens more",
         long80,
         {long80, QString(78, QChar(0x540D)) + QStringLiteral("_2")},
         QString(78, QChar(0x540D)) + QStringLiteral("_3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored_field_name(c.returned, c.others), c.stored);
    }
}

TEST(FieldNames, ShorteningNeverSplitsACharacterOutsideTheBasicPlane)
{
    // 80 characters, each a surrogate pair in UTF-16.
    QString name;
    for (int i = 0; i < 80; ++i)
        name += QString::fromUcs4(U"\U0001F600");
    const QString stored = stored_field_name(name, {name});
    EXPECT_EQ(stored.size(), 78 * 2 + 2);
    EXPECT_TRUE(stored.endsWith(QString::fromUcs4(U"\U0001F600") + QStringLiteral("_2")));
}

TEST(FieldNames, CopiesNeverKeepTheirSourceName)
{
    EXPECT_EQ(copy_field_name(QStringLiteral("价格"), {QStringLiteral("价格")}), QStringLiteral("价格_2"));
    EXPECT_EQ(copy_field_name(QStringLiteral("价格_2"), {QStringLiteral("价格"), QStringLiteral("价格_2")}),
              QStringLiteral("价格_2_2"));
    EXPECT_EQ(copy_field_name(QStringLiteral("价格"), {QStringLiteral("价格"), QStringLiteral("价格_2")}),
              QStringLiteral("价格_3"));
    const QString long80 = QString(80, QLatin1Char('x'));
    EXPECT_EQ(copy_field_name(long80, {long80}).size(), 80);
}

} // namespace
} // namespace lumivale
