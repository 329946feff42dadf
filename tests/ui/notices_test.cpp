#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>

#include "app/json.h"
#include "notify/event_text.h"
#include "support/qt_print.h"
#include "ui/dialogs/notice_popup.h"
#include "ui/dialogs/notification_center.h"
#include "ui/main/notice_batch.h"

namespace lumivale {
namespace {

Json notice(const QString& time, const QString& type)
{
    return Json::object({{QStringLiteral("time"), time}, {QStringLiteral("type"), type}});
}

QStringList lines_of(const QTextEdit* view)
{
    QStringList lines;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

TEST(NotificationCenter, LineHasSevenPartsInLiteralText)
{
    struct Case
    {
        const char* name;
        Json event;
        QString line;
    };
    const Case cases[] = {
        {"change with every part",
         Json::object({{QStringLiteral("time"), QStringLiteral("2026-01-02T03:04:05+08:00")},
                       {QStringLiteral("type"), QStringLiteral("change")},
                       {QStringLiteral("target"), QStringLiteral("https://shop.example/a?x=1&y=2")},
                       {QStringLiteral("name"), QStringLiteral("商品 1")},
                       {QStringLiteral("field"), QStringLiteral("价格")},
                       {QStringLiteral("old"), QStringLiteral("120")},
                       {QStringLiteral("new"), QStringLiteral("90")},
                       {QStringLiteral("detail"), QStringLiteral("<b>降价</b>")}}),
         QStringLiteral("2026-01-02T03:04:05+08:00 | 字段变化 | 商品 1 | 价格 | 120 → 90 | <b>降价</b> | "
                        "https://shop.example/a?x=1&y=2")},
        {"error with null values",
         Json::object({{QStringLiteral("time"), QStringLiteral("t")},
                       {QStringLiteral("type"), QStringLiteral("error")},
                       {QStringLiteral("old"), nullptr},
                       {QStringLiteral("new"), nullptr}}),
         QStringLiteral("t | 监测失败 |  |  | （字段缺失） → （字段缺失） |  | ")},
        {"unknown kind stays raw", notice(QStringLiteral("t"), QStringLiteral("weird")),
         QStringLiteral("t | weird |  |  | （字段缺失） → （字段缺失） |  | ")},
        {"ampersand without brackets",
         Json::object({{QStringLiteral("time"), QStringLiteral("t")},
                       {QStringLiteral("type"), QStringLiteral("baseline")},
                       {QStringLiteral("new"), QStringLiteral("A & B\n第二行")}}),
         QStringLiteral("t | 建立基准 |  |  | （字段缺失） → A & B ⏎ 第二行 |  | ")},
        {"Unicode line breaks anywhere",
         Json::object({{QStringLiteral("time"), QStringLiteral("t")},
                       {QStringLiteral("type"), QStringLiteral("change")},
                       {QStringLiteral("name"), QStringLiteral("商品\u2028A")},
                       {QStringLiteral("field"), QStringLiteral("价\u2029格")},
                       {QStringLiteral("new"), QStringLiteral("1\u00852")},
                       {QStringLiteral("target"), QStringLiteral("a\rb")}}),
         QStringLiteral("t | 字段变化 | 商品 ⏎ A | 价 ⏎ 格 | （字段缺失） → 1 ⏎ 2 |  | a b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationCenter center;
        center.append_event(notice_of(c.event));
        EXPECT_EQ(lines_of(center.view()), QStringList{c.line});
    }
}

TEST(NotificationCenter, KeepsNewestTwoHundredOldestFirst)
{
    NotificationCenter center;
    EXPECT_FALSE(center.isVisible());
    EXPECT_EQ(center.windowTitle(), QStringLiteral("通知记录 · 本次运行最近 200 条"));
    for (int i = 0; i < 250; ++i)
        center.append_event(notice_of(notice(QString::number(i), QStringLiteral("change"))));
    const QStringList lines = lines_of(center.view());
    ASSERT_EQ(lines.size(), 200);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("50 | ")));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("249 | ")));

    // Added together, in batches larger and smaller than the list, the same lines stay.
    NotificationCenter batched;
    std::vector<Notice> notices;
    for (int i = 0; i < 250; ++i)
        notices.push_back(notice_of(notice(QString::number(i), QStringLiteral("change"))));
    batched.append_events({notices.begin(), notices.begin() + 30});
    batched.append_events({notices.begin() + 30, notices.end()});
    EXPECT_EQ(lines_of(batched.view()), lines);
}

TEST(NotificationCenter, LongValuesAreCutToTheirLimits)
{
    NotificationCenter center;
    Json event = notice(QStringLiteral("t"), QStringLiteral("change"));
    event.insert(QStringLiteral("old"), QString(200, QLatin1Char('o')));
    event.insert(QStringLiteral("detail"), QString(400, QLatin1Char('d')));
    event.insert(QStringLiteral("target"), QString(300, QLatin1Char('u')));
    center.append_event(notice_of(event));
    const QStringList parts = lines_of(center.view()).first().split(QStringLiteral(" | "));
    ASSERT_EQ(parts.size(), 7);
    EXPECT_EQ(parts[4], QString(160, QLatin1Char('o')) + QStringLiteral("… → （字段缺失）"));
    EXPECT_EQ(parts[5], QString(300, QLatin1Char('d')) + QStringLiteral("…"));
    // An address keeps its end, which tells the pages of one site apart.
    EXPECT_EQ(parts[6], QString(120, QLatin1Char('u')) + QStringLiteral("…") + QString(119, QLatin1Char('u')));
}

// A label made from a list file's name says little: hovering a line names its page.
TEST(NotificationCenter, EachLinesToolTipNamesItsTarget)
{
    NotificationCenter center;
    center.resize(760, 440);
    center.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&center));
    const QString address = QStringLiteral("https://shop.example.com/category/phones/item/") +
                            QString(200, QLatin1Char('x')) + QStringLiteral("/8");
    Json event = notice(QStringLiteral("t1"), QStringLiteral("change"));
    event.insert(QStringLiteral("name"), QStringLiteral("urls_8"));
    event.insert(QStringLiteral("target"), address);
    center.append_event(notice_of(event));
    center.append_event(notice_of(notice(QStringLiteral("t2"), QStringLiteral("change"))));

    const auto tip_at = [&](int block_number) {
        QTextEdit* view = center.view();
        const QTextBlock block = view->document()->findBlockByNumber(block_number);
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 3);
        const QPoint at = view->cursorRect(cursor).center();
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &help);
        const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
        QToolTip::hideText();
        return text;
    };
    const QString tip = tip_at(0);
    EXPECT_TRUE(tip.startsWith(QStringLiteral("urls_8\nhttps://shop.example.com/"))) << tip.toStdString();
    EXPECT_TRUE(tip.endsWith(QStringLiteral("xxx/8"))) << "the end of the address stays";
    EXPECT_EQ(tip.section(QLatin1Char('\n'), 1).size(), 160);
    // A line without a target shows the view's own tool tip.
    EXPECT_EQ(tip_at(1), center.view()->toolTip());
}

// New entries of a list are what the line shows, never the whole old and new lists.
TEST(NotificationCenter, NewEntriesInPlaceOfTheLists)
{
    NotificationCenter center;
    Json event = notice(QStringLiteral("t"), QStringLiteral("change"));
    event.insert(QStringLiteral("old"), QStringLiteral("旧一\n旧二"));
    event.insert(QStringLiteral("new"), QStringLiteral("新一\n旧一\n旧二"));
    event.insert(QStringLiteral("detail"), QStringLiteral("字段值发生变化；新增 1 条：新一"));
    center.append_event(notice_of(event));
    EXPECT_EQ(lines_of(center.view()),
              QStringList{QStringLiteral("t | 字段变化 |  |  | 新增 1 条：新一 | 字段值发生变化 | ")});
}

// The popup has room for each alert's address on a line under it; the balloon keeps its lines.
TEST(NoticeBatch, PopupTextPutsTheAddressUnderEachAlert)
{
    NoticeBatch batch;
    Json price = notice(QStringLiteral("t"), QStringLiteral("change"));
    price.insert(QStringLiteral("name"), QStringLiteral("urls_8"));
    price.insert(QStringLiteral("field"), QStringLiteral("促销价"));
    price.insert(QStringLiteral("new"), QStringLiteral("¥150.00"));
    price.insert(QStringLiteral("target"),
                 QStringLiteral("https://shop.example.com/category/phones/brand/acme/item/123456789"));
    Json list = notice(QStringLiteral("t"), QStringLiteral("change"));
    list.insert(QStringLiteral("name"), QStringLiteral("招标"));
    list.insert(QStringLiteral("field"), QStringLiteral("公告"));
    list.insert(QStringLiteral("new"), QStringLiteral("新一\n旧一"));
    list.insert(QStringLiteral("detail"), QStringLiteral("字段值发生变化；新增 1 条：新一"));
    batch.add(notice_of(price));
    batch.add(notice_of(list));
    batch.add(notice_of(list));
    const std::optional<NoticeTexts> texts = batch.take_message();
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->message, QStringLiteral("收到 3 条提醒\nurls_8 / 促销价：¥150.00\n招标 / 公告：新增 1 条：新一\n"
                                             "详细内容见通知记录 / 变化记录。"));
    EXPECT_EQ(texts->with_addresses,
              QStringLiteral("收到 3 条提醒\nurls_8 / 促销价：¥150.00\n\u3000https://shop.example.com/c"
                             "\u2026brand/acme/item/123456789\n招标 / 公告：新增 1 条：新一\n"
                             "详细内容见通知记录 / 变化记录。"));
    EXPECT_FALSE(batch.take_message()) << "taken once";

    // A run that stopped by itself comes first, alone or before the alerts.
    batch.add_stop(QStringLiteral("任务失败"));
    EXPECT_EQ(batch.take_message()->message, QStringLiteral("监测已停止：任务失败"));
    batch.add(notice_of(list));
    batch.add_stop(QStringLiteral("保存失败"));
    EXPECT_TRUE(
        batch.take_message()->with_addresses.startsWith(QStringLiteral("监测已停止：保存失败\n收到 1 条提醒\n")));
}

TEST(NoticePopup, SitsEighteenPixelsInFromTheLowerRightCorner)
{
    EXPECT_EQ(popup_position(QRect(0, 0, 1920, 1040), QSize(390, 160)), QPoint(1511, 861));
    EXPECT_EQ(popup_position(QRect(100, 50, 800, 600), QSize(390, 160)),
              QPoint(100 + 799 - 390 - 18, 50 + 599 - 160 - 18));

    NoticePopup popup;
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(popup.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(popup.isVisible());
    popup.display(QStringLiteral("收到 1 条提醒\n<b>a</b>"));
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.size(), QSize(390, 160));
    // Placed by its frame, title bar and borders included, so all of it stays in the working area.
    const QRect frame = popup.frameGeometry();
    EXPECT_GT(frame.height(), popup.height()) << "the platform reports a frame";
    EXPECT_EQ(frame.topLeft(), popup_position(QGuiApplication::primaryScreen()->availableGeometry(), frame.size()));
    EXPECT_EQ(popup.message(), QStringLiteral("收到 1 条提醒\n<b>a</b>"));
    EXPECT_EQ(popup.findChild<QLabel*>()->textFormat(), Qt::PlainText);
}

TEST(NoticePopup, HidesAfterTwelveSecondsAndEveryDisplayStartsThemAgain)
{
    NoticePopup popup;
    popup.display(QString(600, QChar(0x4E2D)));
    EXPECT_EQ(popup.message(), QString(500, QChar(0x4E2D)));
    const QTimer& timer = popup.hide_timer();
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(timer.isSingleShot());
    EXPECT_EQ(timer.interval(), 12000);

    // The timer's time-out is what hides it; nothing waits twelve real seconds here.
    QMetaObject::invokeMethod(const_cast<QTimer*>(&timer), "timeout");
    EXPECT_FALSE(popup.isVisible());
    popup.display(QStringLiteral("第二条"));
    EXPECT_TRUE(popup.isVisible());
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(popup.message(), QStringLiteral("第二条"));
}

TEST(NoticePopup, ButtonsHideItAndAskForTheList)
{
    NoticePopup popup;
    QSignalSpy asked(&popup, &NoticePopup::show_notifications_requested);
    popup.display(QStringLiteral("x"));
    QPushButton* view = nullptr;
    QPushButton* close = nullptr;
    for (QPushButton* button : popup.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("查看通知"))
            view = button;
        if (button->text() == QStringLiteral("关闭提示"))
            close = button;
    }
    ASSERT_TRUE(view && close);
    EXPECT_EQ(view->toolTip(),
              QStringLiteral("打开通知列表查看详细变化\n示例：查看触发提醒的价格\n注意：此提示会在 12 秒后自动收起"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(asked.count(), 0);
    popup.display(QStringLiteral("x"));
    QTest::mouseClick(view, Qt::LeftButton);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(asked.count(), 1);
}

} // namespace
} // namespace lumivale
