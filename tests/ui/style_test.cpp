#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTextEdit>

#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "ui/main/card_backdrop.h"
#include "ui/main/style.h"

namespace lumivale {
namespace {

// The declarations of the last rule whose selector list is exactly `selector`.
QString last_rule(const QString& sheet, const QString& selector)
{
    QString found;
    for (const QString& line : sheet.split(QLatin1Char('\n'))) {
        if (line.startsWith(selector + QStringLiteral(" {")))
            found = line.mid(selector.size() + 3);
    }
    return found;
}

TEST(Style, ScreenClassesPickPaddingsAndHeights)
{
    struct Case
    {
        const char* name;
        bool compact;
        bool tight;
        QString button;
        QString input;
        QString progress;
        QString badge;
        QString header;
    };
    const Case cases[] = {
        {"regular", false, false, QStringLiteral("padding: 6px 12px; min-height: 20px"),
         QStringLiteral("padding: 4px 7px; min-height: 20px"), QStringLiteral("min-height: 24px"),
         QStringLiteral("padding: 6px"), QStringLiteral("padding: 5px")},
        {"compact", true, false, QStringLiteral("padding: 4px 9px; min-height: 20px"),
         QStringLiteral("padding: 4px 7px; min-height: 20px"), QStringLiteral("min-height: 24px"),
         QStringLiteral("padding: 6px"), QStringLiteral("padding: 5px")},
        {"tight", true, true, QStringLiteral("min-height: 16px; padding: 3px 8px"),
         QStringLiteral("min-height: 16px; padding: 3px 6px"), QStringLiteral("min-height: 20px"),
         QStringLiteral("padding: 3px"), QStringLiteral("padding: 3px")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sheet = stylesheet_text(c.compact, c.tight, {});
        EXPECT_TRUE(last_rule(sheet, QStringLiteral("QPushButton")).contains(c.button));
        EXPECT_TRUE(last_rule(sheet, QStringLiteral("QLineEdit, QSpinBox, QComboBox")).contains(c.input));
        EXPECT_TRUE(last_rule(sheet, QStringLiteral("QProgressBar")).contains(c.progress));
        EXPECT_TRUE(last_rule(sheet, QStringLiteral("QLabel#statusBadge")).contains(c.badge));
        EXPECT_TRUE(last_rule(sheet, QStringLiteral("QHeaderView::section")).contains(c.header));
    }
}

TEST(Style, DisabledButtonsFollowTheRolesAndTightOverridesComeLast)
{
    const QString sheet = stylesheet_text(true, true, {});
    const int danger = sheet.indexOf(QStringLiteral("QPushButton[role=\"danger\"]:pressed"));
    const int disabled = sheet.indexOf(QStringLiteral("QPushButton:disabled { background: #edf0f5; color: #97a3b4;"));
    ASSERT_GE(danger, 0);
    EXPECT_GT(disabled, danger) << "equal weight: the later rule wins, so a disabled start button looks disabled";
    EXPECT_GT(sheet.lastIndexOf(QStringLiteral("QLabel#statusBadge { padding: 3px; }")),
              sheet.indexOf(QStringLiteral("QScrollBar::add-page")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("QTextEdit#liveLog { background: #202b3c; color: #e2eaf7;")));
}

TEST(Style, ArrowRulesOnlyForDrawnImages)
{
    const QString none = stylesheet_text(false, false, {});
    EXPECT_FALSE(none.contains(QStringLiteral("arrow")));

    const QString down_only = stylesheet_text(false, false, {{QStringLiteral("down"), QStringLiteral("/c/down.png")}});
    EXPECT_TRUE(down_only.contains(
        QStringLiteral("QComboBox::down-arrow, QSpinBox::down-arrow { image: url(\"/c/down.png\"); width: 10px; "
                       "height: 10px; }")));
    EXPECT_FALSE(down_only.contains(QStringLiteral("up-arrow")));

    const QString both = stylesheet_text(
        false, false,
        {{QStringLiteral("down"), QStringLiteral("/c/down.png")}, {QStringLiteral("up"), QStringLiteral("/c/up.png")}});
    EXPECT_TRUE(both.contains(QStringLiteral("QSpinBox::up-arrow { image: url(\"/c/up.png\");")));
    EXPECT_FALSE(both.contains(QStringLiteral("QComboBox::up-arrow")));
}

TEST(Style, ArrowImagesAreSmallTransparentPngsInTheArrowColour)
{
    test::TempDir temp;
    const QString folder = temp.file(QStringLiteral("cache/TamsoPellory/ui"));
    const ArrowPaths paths = draw_arrow_images(folder);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths.at(QStringLiteral("down")), folder + QStringLiteral("/down.png"));
    for (const auto& [name, path] : paths) {
        SCOPED_TRACE(name.toStdString());
        QImage image(path);
        ASSERT_EQ(image.size(), QSize(12, 12));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        bool arrow_colour = false;
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 12; ++x) {
                // Styles draw the arrow partly transparent; its colour must still be the arrow colour.
                const QColor pixel = QColor::fromRgba(image.pixel(x, y));
                if (pixel.alpha() >= 128) {
                    arrow_colour = std::abs(pixel.red() - 0x53) <= 2 && std::abs(pixel.green() - 0x6d) <= 2 &&
                                   std::abs(pixel.blue() - 0x91) <= 2;
                    if (!arrow_colour)
                        break;
                }
            }
        }
        EXPECT_TRUE(arrow_colour);
    }
}

TEST(Style, UnwritableCacheFolderGivesNoArrowsAndNoFailure)
{
    test::TempDir temp;
    QFile blocker(temp.file(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(draw_arrow_images(temp.file(QStringLiteral("file/ui"))).empty());
    // The process-wide map is drawn once and kept.
    EXPECT_EQ(&ui_arrow_paths(), &ui_arrow_paths());
}

TEST(Style, PlaceholdersStayLighterThanTextUnderTheSheet)
{
    PlaceholderTone tone;
    qApp->installEventFilter(&tone);
    QWidget window;
    window.setStyleSheet(app_stylesheet());
    auto* line = new QLineEdit(&window);
    auto* text = new QTextEdit(&window);
    auto* plain = new QPlainTextEdit(&window);
    auto* spin = new QSpinBox(&window);
    const auto check = [&](const char* when) {
        for (QWidget* edit : {static_cast<QWidget*>(line), static_cast<QWidget*>(text), static_cast<QWidget*>(plain),
                              static_cast<QWidget*>(spin->findChild<QLineEdit*>())}) {
            SCOPED_TRACE(std::string(when) + " " + edit->metaObject()->className());
            edit->ensurePolished();
            const QPalette palette = edit->palette();
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                EXPECT_EQ(palette.color(group, QPalette::PlaceholderText), placeholder_color());
                EXPECT_NE(palette.color(group, QPalette::Text), placeholder_color());
            }
        }
    };
    check("polished");
    EXPECT_EQ(line->palette().color(QPalette::Text), QColor(QStringLiteral("#24334b"))) << "the sheet applies";
    // Setting a sheet again repolishes every widget below it.
    window.setStyleSheet(app_stylesheet(true, true));
    check("repolished");
}

} // namespace
} // namespace lumivale

// A card's shadow built from a small card's is the shadow blurred at full size, pixel for pixel
// within rounding; a card too small for that is blurred whole.
TEST(Style, CardShadowsMatchTheFullBlur)
{
    for (const QSize size : {QSize(900, 320), QSize(1880, 120), QSize(300, 90), QSize(60, 40)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        QPoint quick_origin;
        QPoint full_origin;
        const QImage quick = lumivale::card_shadow(size, 12, &quick_origin);
        const QImage full = lumivale::blurred_card_shadow(size, 12, &full_origin);
        ASSERT_EQ(quick.size(), full.size());
        EXPECT_EQ(quick_origin, full_origin);
        int worst = 0;
        for (int y = 0; y < full.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(quick.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(full.constScanLine(y));
            for (int x = 0; x < full.width(); ++x) {
                worst = std::max({worst, std::abs(qAlpha(a[x]) - qAlpha(b[x])), std::abs(qRed(a[x]) - qRed(b[x])),
                                  std::abs(qGreen(a[x]) - qGreen(b[x])), std::abs(qBlue(a[x]) - qBlue(b[x]))});
            }
        }
        EXPECT_LE(worst, 1);
    }
}
