#include "ui/main/paths_card.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/error.h"
#include "app/inputs.h"
#include "app/text.h"
#include "app/user_folders.h"
#include "engine/start_checks.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/prompts.h"
#include "ui/main/card.h"

namespace lumivale {

namespace {

const QString SECONDARY = QStringLiteral("secondary");

} // namespace

PathsCard::PathsCard(TaskModel& task, const WindowMetrics& metrics, QWidget* parent) : QWidget(parent), task_(task)
{
    const Card card = make_card(this, QStringLiteral("路径设置"), QStyle::SP_DirOpenIcon, metrics);
    card.heading->addWidget(muted_label(QStringLiteral("支持网址、清单、本地网页与拖入")));

    source_ = tip(new DropLineEdit(false), QStringLiteral("设置监测来源，支持拖入多个文件或目录"),
                  QStringLiteral("https://www.example.com/product/1；D:\\网址清单.txt"),
                  QStringLiteral("支持 TXT、CSV、JSON、HTML、HTM、URL；TXT 清单中写成“名称<Tab>网址”的行为目标命名，"
                                 "通知中显示该名称；多路径推荐用批量输入"));
    source_->setObjectName(QStringLiteral("source"));
    source_->setPlaceholderText(QStringLiteral("输入网址、文件或文件夹；多项可点击“批量输入”"));

    source_button_ =
        make_button(QStringLiteral("浏览"), {}, QStringLiteral("选择单个、多文件或文件夹"), SECONDARY,
                    QStringLiteral("选择多个 TXT 清单"), QStringLiteral("菜单可追加来源，拖入会替换当前输入"));
    source_button_->setObjectName(QStringLiteral("source_button"));
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("选择文件（可多选）")), &QAction::triggered, this,
            [this] { browse_files(false); });
    connect(menu->addAction(QStringLiteral("选择文件夹")), &QAction::triggered, this, [this] { browse_folder(false); });
    connect(menu->addAction(QStringLiteral("追加文件")), &QAction::triggered, this, [this] { browse_files(true); });
    connect(menu->addAction(QStringLiteral("追加文件夹")), &QAction::triggered, this, [this] { browse_folder(true); });
    source_button_->setMenu(menu);

    batch_button_ = make_button(
        QStringLiteral("批量输入"), [this] { batch_sources(); }, QStringLiteral("每行输入一个网址、文件或文件夹"),
        SECONDARY, QStringLiteral("粘贴十个商品网址"), QStringLiteral("同一网址自动去重，不会重复监测"));
    batch_button_->setObjectName(QStringLiteral("batch_button"));
    recursive_ = make_check(QStringLiteral("遍历子目录"), false, QStringLiteral("查找主文件夹下所有层级的受支持文件"),
                            QStringLiteral("项目\\商品\\手机.html"),
                            QStringLiteral("不勾选时仅扫描文件夹当前层；明确选择的文件始终处理"));
    recursive_->setObjectName(QStringLiteral("recursive"));

    output_ = tip(new DropLineEdit(true), QStringLiteral("保存变化日志、最新取值和恢复基准"),
                  QStringLiteral("D:\\监测记录"), QStringLiteral("使用同一目录可延续历史；允许与输入文件所在目录相同"));
    output_->setObjectName(QStringLiteral("output"));
    output_->setPlaceholderText(QStringLiteral("选择记录保存目录，也可拖入文件夹"));
    output_button_ = make_button(
        QStringLiteral("浏览"), [this] { browse_output(); }, QStringLiteral("选择保存结果的目录"), SECONDARY,
        QStringLiteral("选择 D:\\监测记录"), QStringLiteral("运行时该目录会被任务独占，避免多实例互相覆盖"));
    output_button_->setObjectName(QStringLiteral("output_button"));
    preserve_ = make_check(QStringLiteral("保持原路径结构"), false, QStringLiteral("保存时保留主文件夹内的相对目录"),
                           QStringLiteral("商品\\手机 的结果仍放在 商品\\手机"),
                           QStringLiteral("必须先勾选遍历子目录；不保留时重名自动加数字"));
    preserve_->setObjectName(QStringLiteral("preserve"));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->addWidget(caption_for(QStringLiteral("监测来源"), source_), 0, 0);
    grid->addWidget(source_, 0, 1);
    grid->addWidget(source_button_, 0, 2);
    grid->addWidget(batch_button_, 0, 3);
    grid->addWidget(recursive_, 0, 4);
    grid->addWidget(caption_for(QStringLiteral("保存目录"), output_), 1, 0);
    grid->addWidget(output_, 1, 1, 1, 3);
    auto* output_row = new QHBoxLayout;
    output_row->setSpacing(8);
    output_row->addWidget(output_button_);
    output_row->addWidget(preserve_);
    grid->addLayout(output_row, 1, 4);
    grid->setColumnStretch(1, 1);
    card.layout->addLayout(grid);

    locked_widgets_ = {source_, source_button_, batch_button_, recursive_, output_, output_button_, preserve_};

    connect(source_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!showing_)
            task_.set_sources_text(text);
    });
    connect(output_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!showing_)
            task_.set_output_text(text);
    });
    const auto structure_toggled = [this] {
        if (showing_)
            return;
        task_.set_structure(recursive_->isChecked(), preserve_->isChecked());
        // The task may refuse the switch ("保持原路径结构" alone): the box shows what it holds.
        update_recursive();
    };
    connect(recursive_, &QCheckBox::toggled, this, structure_toggled);
    connect(preserve_, &QCheckBox::toggled, this, structure_toggled);
    connect(&task_, &TaskModel::changed, this, &PathsCard::show_task);
    connect(&task_, &TaskModel::locked_changed, this, &PathsCard::show_locked);
    show_task(ALL_TASK_PARTS);
    show_locked(task_.locked());
}

void PathsCard::show_task(TaskParts parts)
{
    showing_ = true;
    // Only a text that differs is written back, so the cursor of someone typing stays put.
    if (parts.testFlag(TaskPart::Sources) && source_->text() != task_.sources_text())
        source_->setText(task_.sources_text());
    if (parts.testFlag(TaskPart::Output) && output_->text() != task_.output_text())
        output_->setText(task_.output_text());
    showing_ = false;
    if (parts.testFlag(TaskPart::Structure))
        update_recursive();
}

void PathsCard::update_recursive()
{
    showing_ = true;
    recursive_->setChecked(task_.recursive());
    preserve_->setChecked(task_.preserve());
    preserve_->setEnabled(task_.recursive() && !task_.locked());
    showing_ = false;
}

void PathsCard::show_locked(bool locked)
{
    for (QWidget* widget : locked_widgets_)
        widget->setEnabled(!locked);
    if (!locked)
        update_recursive();
}

void PathsCard::set_sources(const QStringList& paths, bool append)
{
    QStringList items;
    if (append) {
        try {
            items = task_.inputs();
        } catch (const Error&) {
            // A line that cannot be read as a list gives way to the new entries.
        }
    }
    items += paths;
    task_.set_inputs(items);
}

void PathsCard::browse_files(bool append)
{
    const QStringList files =
        ask_open_files(window(), QStringLiteral("选择文件（支持多选）"), QString(),
                       QStringLiteral("支持的文件 (*.txt *.csv *.json *.html *.htm *.url);;所有文件 (*)"));
    if (!files.isEmpty())
        set_sources(files, append);
}

void PathsCard::browse_folder(bool append)
{
    const QString folder = ask_directory(window(), QStringLiteral("选择包含来源文件的文件夹"), QString());
    if (!folder.isEmpty())
        set_sources({folder}, append);
}

void PathsCard::browse_output()
{
    const QString current = trim_space(task_.output_text());
    const QString folder =
        ask_directory(window(), QStringLiteral("选择记录保存目录"), current.isEmpty() ? default_data_dir() : current);
    if (!folder.isEmpty())
        task_.set_output_text(folder);
}

void PathsCard::batch_sources()
{
    QDialog dialog(window());
    dialog.setWindowTitle(QStringLiteral("批量输入监测来源"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(QStringLiteral("每行一个网址、文件或文件夹。支持混合输入，带空格的路径不需要引号。"));
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* editor =
        tip(new QPlainTextEdit, QStringLiteral("逐行填写所有监测来源"), QStringLiteral("一行网址，一行文件夹"),
            QStringLiteral("网址内的分号不需要转义；每行只填一个来源"));
    editor->setPlaceholderText(QStringLiteral("https://www.example.com/product/1\nhttps://www.example.com/product/2\n"
                                              "D:\\网址清单.txt\nD:\\本地网页"));
    editor->setAccessibleName(QStringLiteral("批量输入监测来源"));
    layout->addWidget(editor, 1);
    layout->addWidget(dialog_buttons(&dialog, QStringLiteral("使用这些来源")));
    fit_dialog(&dialog, 720, 420);

    try {
        editor->setPlainText(task_.inputs().join(QLatin1Char('\n')));
    } catch (const Error&) {
        editor->setPlainText(task_.sources_text());
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    QStringList sources;
    const QStringList lines = editor->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // A line of nothing but quotes names no source either.
        const QString source = unquoted_path(line);
        if (!source.isEmpty())
            sources.append(source);
    }
    set_sources(sources, false);
}

} // namespace lumivale
