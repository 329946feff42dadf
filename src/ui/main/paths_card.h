#pragma once

#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace lumivale {

class DropLineEdit;
struct WindowMetrics;

// The "路径设置" card: the sources line with its browse menu and batch dialog, the switches for
// sub-folders and for keeping their structure, and the output directory. The window's task files
// read and fill it; while a run is active (set_running) its controls are locked. Dialogs and boxes
// open over the card's window.
class PathsCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PathsCard)

public:
    explicit PathsCard(const WindowMetrics& metrics, QWidget* parent = nullptr);

    // The texts as typed.
    QString sources_text() const;
    QString output_text() const;
    void set_output(const QString& text);
    bool recursive() const;
    bool preserve() const;
    // Both switches; `preserve` holds only while `recursive` is ticked and no run is active.
    void set_structure(bool recursive, bool preserve);

    // Writes `paths` into the sources line (after its current entries when appending), without
    // repeated entries; a current line that cannot be split gives way to the new entries.
    void set_sources(const QStringList& paths, bool append = false);
    void browse_files(bool append = false);
    void browse_folder(bool append = false);
    void browse_output();
    void batch_sources();
    // Unticks "保持原路径结构" without "遍历子目录" and enables it only with it, outside a run.
    void update_recursive();

    // Locks (or unlocks) the card's controls for a run.
    void set_running(bool running);
    // The controls set_running locks, in the card's order.
    const std::vector<QWidget*>& locked_widgets() const { return locked_widgets_; }

private:
    DropLineEdit* source_;
    QPushButton* source_button_;
    QPushButton* batch_button_;
    QCheckBox* recursive_;
    DropLineEdit* output_;
    QPushButton* output_button_;
    QCheckBox* preserve_;
    std::vector<QWidget*> locked_widgets_;
    bool running_ = false;
};

} // namespace lumivale
