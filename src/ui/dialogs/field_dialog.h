#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/json.h"
#include "extract/candidates.h"
#include "extract/compiled_rule.h"
#include "extract/field_rule.h"
#include "ui/dialogs/worker_dialog.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class QWidget;

namespace lumivale {

class Document;
class PreviewWorker;
struct PreviewResult;

// The field wizard: finds a value on a sample page, sets the rule and its notice condition.
// Run modally; once accepted, result_rule() is a validated rule. A new field starts from the
// dialog's own default; an edited one keeps its id and enabled flag. The dialog never closes
// while its preview thread runs: saving is refused and cancelling waits for the thread.
class FieldDialog final : public WorkerDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FieldDialog)

public:
    // `sources` is the main window's sources text, `options` its current options; `rule` is the
    // field to edit, or null for a new one (copied; the pointer is not kept).
    FieldDialog(const QString& sources, const Json& options, const FieldRule* rule, QWidget* parent = nullptr);
    ~FieldDialog() override;

    const FieldRule& result_rule() const { return result_rule_; }
    // True when the saved field was found on a page the browser loaded and the user agreed to set
    // the task's browser option to "auto"; the caller applies it.
    bool browser_auto_requested() const { return browser_auto_; }

    // The rule the inputs describe, validated; throws Error with the first failing check's message.
    FieldRule current_rule() const;

    // Handlers of the controls, public so that every path a user takes can be driven directly.
    void invalidate_document();
    void update_mode();
    void update_condition();
    void filter_candidates();
    void use_candidate();
    void load_source();
    // Loads the sample through the browser and lists candidates from the page as it renders.
    void load_in_browser();
    // Opens the browser visibly on the program's profile at the sample's address, for a login.
    void open_login();
    void test_value();
    // Starts a load (no rule) or a test of the compiled rule; ignored while a preview runs.
    void start_preview(const std::optional<CompiledRule>& rule, bool browser = false);
    void preview_ready(const lumivale::PreviewResult& result);
    void preview_failed(const QString& message);
    void preview_finished();
    // Puts the selector a test suggested (the copied one without its tbody steps) into the locator.
    void use_suggestion();

    // True from the start of a preview until its thread has reported that it finished.
    bool previewing() const { return previewing_; }
    // The shorter locator on offer beside the locator input, or empty.
    const QString& shorter_locator() const { return shorter_locator_; }
    QPushButton* shorter_button() const { return shorter_button_; }

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool worker_running() const override { return previewing_; }
    void stop_worker() override;

private:
    QWidget* build_candidates_page();
    QWidget* build_rule_page();
    void fill_inputs(const FieldRule& rule);
    // The rule the inputs describe, not yet checked.
    FieldRule rule_from_inputs() const;
    void set_preview_controls_enabled(bool enabled);
    // Beside a CSS locator, offers a shorter one by id or class names that selects the same
    // elements of the loaded sample; hides the offer when there is none.
    void offer_shorter_locator();
    void use_shorter_locator();
    void show_status(const QString& text);

    Json options_;
    FieldRule start_rule_;
    FieldRule result_rule_;
    // The rule of the last test, whose condition the test's status line judges the value by.
    FieldRule tested_rule_;
    std::shared_ptr<Document> document_;
    PreviewWorker* worker_ = nullptr;
    bool previewing_ = false;
    // The loaded sample came from the browser.
    bool browser_sample_ = false;
    bool browser_auto_ = false;
    std::vector<Candidate> candidates_;
    // Case-folded name + value + locator of each candidate, built once per load for the search.
    std::vector<QString> search_keys_;

    QLineEdit* source_edit_ = nullptr;
    QPushButton* load_button_ = nullptr;
    QPushButton* browser_button_ = nullptr;
    QPushButton* login_button_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLineEdit* search_edit_ = nullptr;
    QTableWidget* candidate_table_ = nullptr;
    QTextEdit* sample_text_ = nullptr;
    QLineEdit* name_edit_ = nullptr;
    QComboBox* mode_combo_ = nullptr;
    QLineEdit* expression_edit_ = nullptr;
    QPushButton* shorter_button_ = nullptr;
    QString shorter_locator_;
    QLabel* end_label_ = nullptr;
    QLineEdit* end_edit_ = nullptr;
    QLabel* attribute_label_ = nullptr;
    QLineEdit* attribute_edit_ = nullptr;
    QComboBox* condition_combo_ = nullptr;
    QLineEdit* operand_edit_ = nullptr;
    QCheckBox* normalize_check_ = nullptr;
    QCheckBox* ignore_case_check_ = nullptr;
    QLabel* mode_hint_ = nullptr;
    QLineEdit* preview_edit_ = nullptr;
    QPushButton* test_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* suggestion_button_ = nullptr;
    QString suggestion_;
};

} // namespace lumivale
