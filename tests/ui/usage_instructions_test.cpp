#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTest>

#include "app/json.h"
#include "engine/history.h"
#include "engine/run_log.h"
#include "extract/candidates.h"
#include "extract/pattern_search.h"
#include "extract/task_config.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "ui/dialogs/overview_dialog.h"
#include "ui/dialogs/usage_instructions.h"

namespace lumivale {
namespace {

QLabel* label_with_text(QWidget* root, const QString& text)
{
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

TEST(UsageInstructions, ImageSizeFollowsTheScreenHeight)
{
    EXPECT_EQ(guide_image_size(600), 100);
    EXPECT_EQ(guide_image_size(680), 100);
    EXPECT_EQ(guide_image_size(699), 100);
    EXPECT_EQ(guide_image_size(700), 120);
    EXPECT_EQ(guide_image_size(1040), 120);
}

TEST(UsageInstructions, ImageIsScaledIntoTheSquareOrNamedWhenMissing)
{
    test::TempDir dir;
    QImage wide(300, 200, QImage::Format_RGB32);
    wide.fill(Qt::darkBlue);
    ASSERT_TRUE(wide.save(dir.file(QStringLiteral("dashang.jpg")), "JPG"));

    QLabel label;
    show_guide_image(&label, dir.file(QStringLiteral("dashang.jpg")), 100);
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(100, 66)) << "aspect ratio kept";
    show_guide_image(&label, dir.file(QStringLiteral("dashang.jpg")), 120);
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(120, 80));

    show_guide_image(&label, dir.file(QStringLiteral("haoyou.jpg")), 120);
    EXPECT_EQ(label.text(), QStringLiteral("未找到 haoyou.jpg"));
    EXPECT_TRUE(label.pixmap(Qt::ReturnByValue).isNull());

    // A file that exists but is no picture counts as missing too.
    QFile junk(dir.file(QStringLiteral("broken.jpg")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    show_guide_image(&label, junk.fileName(), 120);
    EXPECT_EQ(label.text(), QStringLiteral("未找到 broken.jpg"));
}

// The label showing the named picture of the program's resources, scaled as the guide shows it.
QLabel* label_with_picture(QWidget* root, const QString& name, int size)
{
    const QImage expected = QPixmap(QStringLiteral(":/") + name)
                                .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                .toImage();
    for (QLabel* label : root->findChildren<QLabel*>())
        if (!expected.isNull() && label->pixmap(Qt::ReturnByValue).toImage() == expected)
            return label;
    return nullptr;
}

// The guide's pictures are compiled into the program, as into this test program.
TEST(UsageInstructions, OpensWithItsPicturesAndKeepsTheRowFixed)
{
    UsageInstructions dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("使用说明"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    const int size = guide_image_size(QGuiApplication::primaryScreen()->availableGeometry().height());
    QLabel* dashang = label_with_picture(&dialog, QStringLiteral("dashang.jpg"), size);
    QLabel* haoyou = label_with_picture(&dialog, QStringLiteral("haoyou.jpg"), size);
    QLabel* dashang_caption = label_with_text(&dialog, QStringLiteral("觉得软件不错，打赏一下吧。"));
    QLabel* haoyou_caption = label_with_text(&dialog, QStringLiteral("BUG反馈，程序定制。"));
    ASSERT_TRUE(dashang && haoyou && dashang_caption && haoyou_caption);
    EXPECT_LT(dashang->mapTo(&dialog, QPoint()).y(), dashang_caption->mapTo(&dialog, QPoint()).y());
    EXPECT_LT(dashang->mapTo(&dialog, QPoint()).x(), haoyou->mapTo(&dialog, QPoint()).x()) << "dashang first";

    auto* text = dialog.findChild<QTextBrowser*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_FALSE(text->isAncestorOf(dashang)) << "the images are outside the scrolling text";
    EXPECT_GT(text->verticalScrollBar()->maximum(), 0) << "the guide is longer than the view";
    const QPoint before = haoyou_caption->mapTo(&dialog, QPoint());
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_EQ(haoyou_caption->mapTo(&dialog, QPoint()), before);
    EXPECT_TRUE(haoyou_caption->isVisible());
}

TEST(UsageInstructions, GuideHasItsSectionsAndTheProgramsFigures)
{
    QTextDocument document;
    document.setHtml(USAGE_HTML());
    const QString plain = document.toPlainText();
    const QString html = USAGE_HTML();

    EXPECT_EQ(html.count(QStringLiteral("<h2>")), 1);
    EXPECT_EQ(html.count(QStringLiteral("<h3>")), 6);
    for (const char* heading : {"Lumivale · 操作指南", "一、三分钟开始使用", "二、来源文件和目录", "三、字段怎么选",
                                "四、通知规则与实例", "五、请求、进度和大批量任务", "六、记录、恢复与配置"})
        EXPECT_TRUE(plain.contains(QString::fromUtf8(heading))) << heading;

    // Figures the guide states, taken from where the program keeps them.
    const Json& defaults = DEFAULT_OPTIONS();
    const auto range = [](const char* key) {
        for (const OptionRange& r : OPTION_RANGES())
            if (r.key == QLatin1String(key))
                return r;
        return OptionRange{};
    };
    const QString figures[] = {
        QStringLiteral("最多列出 %1 个候选").arg(CANDIDATE_LIMIT),
        QStringLiteral("至少间隔 %1 秒").arg(defaults[QStringLiteral("cooldown")].as_int64()),
        QStringLiteral("连续 %1 轮检查失败").arg(defaults[QStringLiteral("failure_threshold")].as_int64()),
        QStringLiteral("默认 %1 秒，最短 %2 秒")
            .arg(defaults[QStringLiteral("interval")].as_int64())
            .arg(range("interval").minimum),
        QStringLiteral("每个文件最大 %1 MB").arg(RunLog::MAX_BYTES / (1024 * 1024)),
        QStringLiteral("最新的 %1 个文件（当前文件和 %2 个旧文件）").arg(RunLog::BACKUPS + 1).arg(RunLog::BACKUPS),
        QStringLiteral("每页最多 %1 条").arg(HISTORY_PAGE_SIZE),
        QStringLiteral("最多用时 %1 秒").arg(FIELD_SEARCH_LIMIT.count() / 1000.0),
        QStringLiteral("120、90、85、110、90"),
        QStringLiteral("从 100 变为 94"),
        QStringLiteral("最近 200 条提醒"),
        QStringLiteral("最近 200 条日志"),
        QStringLiteral("同时加载 %1 页、每页最长等待 %2 秒")
            .arg(defaults[QStringLiteral("browser_tabs")].as_int64())
            .arg(defaults[QStringLiteral("browser_wait")].as_int64()),
        QStringLiteral("高级设置 → 浏览器加载"),
        QStringLiteral("点击“目标总览”"),
        QStringLiteral("每 %1 秒自动刷新").arg(OVERVIEW_REFRESH_MS / 1000),
    };
    for (const QString& figure : figures)
        EXPECT_TRUE(plain.contains(figure)) << figure.toStdString();

    // Example addresses stay on the domain reserved for documentation.
    const QRegularExpression address(QStringLiteral("https?://([^/\\s\"<]+)"));
    int addresses = 0;
    for (auto it = address.globalMatch(plain); it.hasNext(); ++addresses) {
        const QString host = it.next().captured(1);
        EXPECT_TRUE(host == QLatin1String("example.com") || host.endsWith(QLatin1String(".example.com")))
            << host.toStdString();
    }
    EXPECT_GT(addresses, 0);
}

} // namespace
} // namespace lumivale
