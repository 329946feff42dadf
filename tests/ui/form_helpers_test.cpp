#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QMimeData>
#include <QPushButton>
#include <QProxyStyle>
#include <QSpinBox>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTest>
#include <QUrl>

#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "ui/dialogs/form_helpers.h"

namespace lumivale {
namespace {

TEST(FormHelpers, ToolTipHasOneLinePerGivenPart)
{
    struct Case
    {
        const char* name;
        QString example;
        QString note;
        QString expected;
    };
    const Case cases[] = {
        {"all three", QStringLiteral("E"), QStringLiteral("N"), QStringLiteral("A\n示例：E\n注意：N")},
        {"no example", {}, QStringLiteral("N"), QStringLiteral("A\n注意：N")},
        {"no note", QStringLiteral("E"), {}, QStringLiteral("A\n示例：E")},
        {"purpose only", {}, {}, QStringLiteral("A")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLabel* label = tip(new QLabel, QStringLiteral("A"), c.example, c.note);
        EXPECT_EQ(label->toolTip(), c.expected);
        delete label;
    }
}

TEST(FormHelpers, MakersSetRoleRangeAndItems)
{
    int clicks = 0;
    std::unique_ptr<QPushButton> button(make_button(
        QStringLiteral("开始"), [&] { ++clicks; }, QStringLiteral("P")));
    EXPECT_EQ(button->property("role").toString(), QStringLiteral("secondary"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("P\n示例：点击即可\n注意：运行时部分设置会锁定"));
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    std::unique_ptr<QSpinBox> spin(make_spin(5, 86400, 1, QStringLiteral(" 秒"), QStringLiteral("P")));
    EXPECT_EQ(spin->value(), 5) << "the range is set before the value, so Qt clamps it";
    EXPECT_EQ(spin->suffix(), QStringLiteral(" 秒"));

    std::unique_ptr<QComboBox> combo(make_combo(
        {{QStringLiteral("自动"), QStringLiteral("auto")}, {QStringLiteral("UTF-8"), QStringLiteral("utf-8")}},
        QStringLiteral("P")));
    select_data(combo.get(), QStringLiteral("utf-8"));
    EXPECT_EQ(combo->currentData().toString(), QStringLiteral("utf-8"));
    select_data(combo.get(), QStringLiteral("koi8-r"));
    EXPECT_EQ(combo->currentData().toString(), QStringLiteral("utf-8")) << "an unknown value keeps the selection";
    EXPECT_EQ(combo->minimumContentsLength(), 8);
}

// A value typed out of range takes the nearest bound when editing ends (not the value before);
// keystrokes that would go past the maximum are refused as they are typed.
TEST(FormHelpers, SpinBoxesCorrectTypedValuesToTheNearestBound)
{
    enum class End { Enter, FocusOut };
    struct Case
    {
        const char* name;
        int minimum, maximum, start;
        const char* typed;
        End end;
        int expected;
    };
    const Case cases[] = {
        {"below the minimum, Enter", 5, 86400, 9999, "3", End::Enter, 5},
        {"below the minimum, focus leaves", 5, 86400, 9999, "3", End::FocusOut, 5},
        {"zero under a minimum of one", 1, 16, 4, "0", End::Enter, 1},
        {"in range", 5, 86400, 9999, "120", End::FocusOut, 120},
        {"past the maximum", 1, 16, 4, "99", End::Enter, 9},
        {"cleared", 3, 120, 15, "", End::FocusOut, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        QSpinBox* spin = make_spin(c.minimum, c.maximum, c.start, QStringLiteral(" 秒"), QStringLiteral("P"));
        spin->setParent(&window);
        window.show();
        spin->setFocus();
        spin->selectAll();
        QTest::keyClick(spin, Qt::Key_Delete);
        QTest::keyClicks(spin, QString::fromUtf8(c.typed));
        if (c.end == End::Enter) {
            QTest::keyClick(spin, Qt::Key_Return);
        } else {
            QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
            QApplication::sendEvent(spin, &out);
        }
        EXPECT_EQ(spin->value(), c.expected);
        EXPECT_EQ(spin->text(), QString::number(c.expected) + QStringLiteral(" 秒"));
    }
}

TEST(FormHelpers, TableCellsShowOneLine)
{
    const std::unique_ptr<QTableWidgetItem> cell(
        text_cell(QStringLiteral("名称\u2028第二行\u2029第三段\u0085末尾\r\n换行")));
    const QString line = QStringLiteral("名称 ⏎ 第二行 ⏎ 第三段 ⏎ 末尾  ⏎ 换行");
    EXPECT_EQ(cell->text(), line);
    EXPECT_EQ(cell->toolTip(), line);
}

// Counts the items a view asks the style to draw, and those drawn with the focus state.
class ItemStates final : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_ItemViewItem) {
            ++items;
            focused += (option->state & State_HasFocus) ? 1 : 0;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    mutable int items = 0;
    mutable int focused = 0;
};

TEST(FormHelpers, RowTablesDrawNoFocusFrameAroundTheCurrentCell)
{
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        ItemStates style;
        QTableWidget table(3, 2);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 2; ++column)
                table.setItem(row, column, text_cell(QStringLiteral("%1,%2").arg(row).arg(column)));
        }
        table.setSelectionBehavior(QAbstractItemView::SelectRows);
        if (hidden)
            hide_cell_focus(&table);
        table.setStyle(&style);
        table.show();
        QApplication::setActiveWindow(&table);
        table.setFocus();
        table.setCurrentCell(1, 1);
        ASSERT_TRUE(table.hasFocus());
        table.grab();
        EXPECT_EQ(style.items, 6);
        EXPECT_EQ(style.focused, hidden ? 0 : 1);
        EXPECT_EQ(table.currentRow(), 1);
        QTest::keyClick(&table, Qt::Key_Down);
        EXPECT_EQ(table.currentRow(), 2) << "keys still move the current row";
    }
}

class CountingDialog final : public QDialog
{
public:
    void accept() override { ++accepts; }
    void reject() override { ++rejects; }
    int accepts = 0;
    int rejects = 0;
};

TEST(FormHelpers, DialogButtonsGoThroughTheDialogsOwnAcceptAndReject)
{
    CountingDialog dialog;
    QDialogButtonBox* box = dialog_buttons(&dialog, QStringLiteral("保存字段"));
    QPushButton* ok = box->button(QDialogButtonBox::Ok);
    QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
    EXPECT_EQ(ok->text(), QStringLiteral("保存字段"));
    EXPECT_EQ(ok->property("role").toString(), QStringLiteral("primary"));
    EXPECT_EQ(ok->toolTip(),
              QStringLiteral("保存当前对话框中的设置\n示例：检查后点击保存字段\n注意：取值失败时请先核对字段规则"));
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    ok->click();
    cancel->click();
    EXPECT_EQ(dialog.accepts, 1);
    EXPECT_EQ(dialog.rejects, 1);
    delete box;
}

TEST(FormHelpers, FittedSizeLeavesRoomForTaskBars)
{
    EXPECT_EQ(fitted_size({1280, 680}, 900, 640), QSize(900, 632));
    EXPECT_EQ(fitted_size({800, 600}, 900, 640), QSize(768, 552));
    EXPECT_EQ(fitted_size({1920, 1040}, 900, 640), QSize(900, 640));
}

// Delivers one drag-enter and, if accepted, a drop of `data` onto `edit`; returns the acceptance.
bool drop(QLineEdit* edit, QMimeData* data)
{
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent dropped(QPointF(2, 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &dropped);
    return dropped.isAccepted();
}

QMimeData* urls(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> list;
    for (const QString& path : paths)
        list.append(path.startsWith(QStringLiteral("http")) ? QUrl(path) : QUrl::fromLocalFile(path));
    data->setUrls(list);
    return data;
}

TEST(FormHelpers, DropOntoSourcesReplacesTheText)
{
    DropLineEdit edit(false);
    EXPECT_EQ(edit.maxLength(), 8 * 1024 * 1024);
    edit.setText(QStringLiteral("old"));

    std::unique_ptr<QMimeData> three(
        urls({QStringLiteral("/a/1.txt"), QStringLiteral("/a/2.txt"), QStringLiteral("/a/3.txt")}));
    ASSERT_TRUE(drop(&edit, three.get()));
    EXPECT_EQ(edit.text(), QStringLiteral(R"(["/a/1.txt", "/a/2.txt", "/a/3.txt"])"));

    std::unique_ptr<QMimeData> one(urls({QStringLiteral("/a/1.txt")}));
    ASSERT_TRUE(drop(&edit, one.get()));
    EXPECT_EQ(edit.text(), QStringLiteral("/a/1.txt"));

    QMimeData two_items;
    two_items.setText(QStringLiteral("https://example.com/a; https://example.com/b"));
    ASSERT_TRUE(drop(&edit, &two_items));
    EXPECT_EQ(edit.text(), QStringLiteral(R"(["https://example.com/a", "https://example.com/b"])"));

    QMimeData broken;
    broken.setText(QStringLiteral("  [not a list  "));
    ASSERT_TRUE(drop(&edit, &broken));
    EXPECT_EQ(edit.text(), QStringLiteral("[not a list"));

    QMimeData image;
    image.setImageData(QImage(2, 2, QImage::Format_ARGB32));
    EXPECT_FALSE(drop(&edit, &image)) << "data without addresses or text is refused";
    EXPECT_EQ(edit.text(), QStringLiteral("[not a list"));
}

TEST(FormHelpers, DropOntoADirectoryEditKeepsOneFolder)
{
    test::TempDir temp;
    const QString folder = temp.path() + QStringLiteral("/记录");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = temp.path() + QStringLiteral("/list.txt");

    DropLineEdit edit(true);
    edit.setText(QStringLiteral("unchanged"));
    std::unique_ptr<QMimeData> address(urls({QStringLiteral("https://example.com/x")}));
    ASSERT_TRUE(drop(&edit, address.get()));
    EXPECT_EQ(edit.text(), QStringLiteral("unchanged")) << "addresses are not folders";

    std::unique_ptr<QMimeData> a_file(urls({file}));
    ASSERT_TRUE(drop(&edit, a_file.get()));
    EXPECT_EQ(edit.text(), QDir::toNativeSeparators(temp.path()));

    std::unique_ptr<QMimeData> folder_then_file(urls({folder, file}));
    ASSERT_TRUE(drop(&edit, folder_then_file.get()));
    EXPECT_EQ(edit.text(), QDir::toNativeSeparators(folder));
}

} // namespace
} // namespace lumivale
