#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QSet>
#include <QString>

#include "app/json.h"
#include "ui/dialogs/worker_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QWidget;

namespace lumivale {

class BrowserCheckWorker;
class ChannelTestWorker;
class CredentialStore;

// The advanced settings: network, reading, notices and scanning options of a task, and its remote
// notice channels. Run modally; once accepted, options() is the complete option set and
// channels() the channel list (records without typed secrets, which the credential store keeps).
// Never closes while a test message is under way.
class AdvancedDialog final : public WorkerDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AdvancedDialog)

public:
    explicit AdvancedDialog(const Json& options, QWidget* parent = nullptr);
    // `channels`: the task's validated channel list. `store` keeps the channels' secrets and must
    // outlive the dialog; null uses the system's store, opened when first needed.
    AdvancedDialog(const Json& options, const Json& channels, CredentialStore* store, QWidget* parent = nullptr);
    ~AdvancedDialog() override;

    const Json& options() const { return options_; }
    const Json& channels() const { return channels_; }

    // Checks headers, proxy and browser identification; on the first fault shows it in a warning
    // box and stays open with nothing changed, else writes the edited keys and closes. Also the
    // secrets of deleted channels leave the store then.
    void accept() override;

    // The channel operations of the "远程通知" page on the selected row.
    void add_channel();
    void edit_channel();
    void delete_channel();
    // Sends a test message through the selected channel in the background; the page shows how it went.
    void test_channel();

    // The browser operations of the "浏览器加载" page: choose the program in a file dialog, start
    // it once in the background and show its name and version (or why not), and open it visibly
    // on the program's profile so that a person can log in to a site once.
    void browse_browser();
    void check_browser_program();
    void open_login();

protected:
    bool worker_running() const override;
    void stop_worker() override;

private:
    QWidget* build_network();
    QWidget* build_notices();
    QWidget* build_channels();
    QWidget* build_browser();
    void show_browser_result(bool ok, const QString& text);
    void render_channels(int select = -1);
    void update_channel_buttons();
    void show_test_result(bool ok, const QString& text);
    // Disabling the focused button hands the focus on to the next field, with its text selected
    // for the next key to replace: these give it back once the work is over, unless the user has
    // moved on meanwhile.
    void hold_focus(QWidget* button, const std::function<void()>& disable);
    void return_focus();
    CredentialStore& store();
    // The edited options, or throws Error with the first fault's message.
    Json edited_options() const;

    Json options_;
    Json channels_;
    CredentialStore* store_;
    std::unique_ptr<CredentialStore> own_store_;
    // Names of channels deleted here: their stored secrets go once the dialog is accepted.
    QSet<QString> deleted_;
    ChannelTestWorker* test_worker_ = nullptr;
    BrowserCheckWorker* check_worker_ = nullptr;
    QPointer<QWidget> focus_owner_;
    QPointer<QWidget> focus_taker_;
    QComboBox* browser_mode_ = nullptr;
    QLineEdit* browser_path_ = nullptr;
    QPushButton* browse_button_ = nullptr;
    QPushButton* check_button_ = nullptr;
    QSpinBox* browser_tabs_ = nullptr;
    QSpinBox* browser_wait_ = nullptr;
    QLabel* browser_result_ = nullptr;
    QTableWidget* channel_table_ = nullptr;
    QPushButton* edit_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* test_button_ = nullptr;
    QLabel* test_result_ = nullptr;
    QSpinBox* merge_window_ = nullptr;
    QSpinBox* workers_ = nullptr;
    QSpinBox* timeout_ = nullptr;
    QSpinBox* retries_ = nullptr;
    QSpinBox* max_mb_ = nullptr;
    QSpinBox* host_gap_ = nullptr;
    QComboBox* encoding_ = nullptr;
    QLineEdit* user_agent_ = nullptr;
    QLineEdit* proxy_ = nullptr;
    QCheckBox* use_system_proxy_ = nullptr;
    QPlainTextEdit* headers_ = nullptr;
    QSpinBox* cooldown_ = nullptr;
    QSpinBox* failure_threshold_ = nullptr;
    QCheckBox* failure_notice_ = nullptr;
    QCheckBox* notify_initial_ = nullptr;
    QCheckBox* rescan_ = nullptr;
};

} // namespace lumivale
