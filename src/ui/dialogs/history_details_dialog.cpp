#include "ui/dialogs/history_details_dialog.h"

#include <QTextEdit>
#include <QVBoxLayout>

#include "app/error.h"
#include "ui/dialogs/form_helpers.h"

namespace lumivale {

namespace {

// The indented form cannot write a non-finite number; the one-line form can, so nothing is hidden.
QString payload_text(const Json& payload)
{
    try {
        return json_indented(payload);
    } catch (const Error&) {
        return json_line(payload);
    }
}

} // namespace

HistoryDetailsDialog::HistoryDetailsDialog(const Json& payload, QWidget* parent)
    : QDialog(parent), payload_(payload), text_(new QTextEdit(this))
{
    setWindowTitle(QStringLiteral("事件完整详情"));
    auto* layout = new QVBoxLayout(this);
    text_->setReadOnly(true);
    text_->setAcceptRichText(false);
    // Long addresses and values have no spaces to break at.
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->setPlainText(payload_text(payload_));
    tip(text_, QStringLiteral("查看并复制完整事件内容"), QStringLiteral("选中旧值复制"),
        QStringLiteral("这里显示原始记录，不会修改历史"));
    layout->addWidget(text_);
    fit_dialog(this, 760, 540);
}

HistoryDetailsDialog::~HistoryDetailsDialog() = default;

} // namespace lumivale
