#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>

#include "app/app_paths.h"
#include "support/temp_dir.h"
#include "ui/shell/qt_translation.h"

namespace lumivale {
namespace {

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(QtTranslation, LooksInQtsFolderThenBesideTheProgram)
{
    EXPECT_EQ(qt_translation_folders(), (QStringList{QLibraryInfo::location(QLibraryInfo::TranslationsPath),
                                                     QDir(app_dir()).filePath(QStringLiteral("translations"))}));

    test::TempDir dir;
    const QString qt = dir.file(QStringLiteral("qt")), beside = dir.file(QStringLiteral("beside"));
    QDir().mkpath(qt);
    QDir().mkpath(beside);
    const auto place = [](const QString& folder) {
        QFile file(QDir(folder).filePath(QT_TRANSLATION_FILE));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    EXPECT_EQ(find_qt_translation({qt, beside}), QString());
    place(beside);
    EXPECT_EQ(find_qt_translation({qt, beside}), QDir(beside).filePath(QT_TRANSLATION_FILE));
    place(qt);
    EXPECT_EQ(find_qt_translation({qt, beside}), QDir(qt).filePath(QT_TRANSLATION_FILE));
    // A folder of that name is no file.
    QDir().mkpath(dir.file(QStringLiteral("odd/") + QT_TRANSLATION_FILE));
    EXPECT_EQ(find_qt_translation({QString(), dir.file(QStringLiteral("odd")), beside}),
              QDir(beside).filePath(QT_TRANSLATION_FILE));
}

// The program loads Qt's texts through this call at start (as the tests' main does); a second
// call keeps the first translator.
TEST(QtTranslation, StandardButtonsAndFileDialogsReadChinese)
{
    const QString loaded = install_qt_translation();
    ASSERT_FALSE(loaded.isEmpty()) << "qttranslations5-l10n is not installed";
    EXPECT_EQ(install_qt_translation(), loaded);

    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Open | QDialogButtonBox::Close);
    struct Case
    {
        QAbstractButton* button;
        const char* text;
    };
    const Case cases[] = {
        {box.button(QMessageBox::Ok), "确定"},
        {box.button(QMessageBox::Cancel), "取消"},
        {box.button(QMessageBox::Yes), "是"},
        {box.button(QMessageBox::No), "否"},
        {buttons.button(QDialogButtonBox::Save), "保存"},
        {buttons.button(QDialogButtonBox::Open), "打开"},
        {buttons.button(QDialogButtonBox::Close), "关闭"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.button, nullptr);
        // Mnemonics such as "(&Y)" may follow the word.
        EXPECT_TRUE(c.button->text().startsWith(str(c.text))) << c.button->text().toStdString();
    }

    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(files.labelText(QFileDialog::LookIn), str("查找范围："));
    EXPECT_EQ(files.labelText(QFileDialog::FileName), str("文件名称(&N)："));
    EXPECT_EQ(files.labelText(QFileDialog::FileType), str("文件类型："));
    EXPECT_EQ(files.labelText(QFileDialog::Reject), str("取消"));
    files.setAcceptMode(QFileDialog::AcceptSave);
    EXPECT_EQ(files.labelText(QFileDialog::Accept), str("保存(&S)"));
}

} // namespace
} // namespace lumivale
