#pragma once

#include <memory>

#include <QObject>
#include <QSettings>

#include "app/json.h"

class QCheckBox;
class QSpinBox;
class QWidget;

namespace lumivale {

class CredentialStore;
class FieldList;
class LiveDisplay;
class PathsCard;

// The task as the window shows it, and its ways to and from task files and the preferences. Owns
// the advanced options, the remote-notice channels (without their typed secrets), the credential
// store that keeps those secrets and the preferences store; reads and fills the window's task
// controls (the paths card, the field list and the four option controls). Save and load failures show a warning
// box over the window; its log lines go straight to the live display.
class TaskFiles final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskFiles)

public:
    // The window's controls that hold the task; they outlive this object.
    struct Controls
    {
        PathsCard* paths;
        FieldList* fields;
        QSpinBox* interval;
        QCheckBox* once;
        QCheckBox* desktop;
        QCheckBox* sound;
    };

    // Opens the preferences store; starts from DEFAULT_OPTIONS.
    TaskFiles(const Controls& controls, LiveDisplay& display, QWidget* window);
    ~TaskFiles() override;

    // The advanced options as the last accepted settings dialog (or task) left them.
    const Json& options() const { return options_; }
    // The task's remote-notice channels; their typed secrets are in the credential store.
    const Json& channels() const { return channels_; }
    // options() with interval, once, desktop and sound taken from their controls.
    Json current_options() const;
    // The task as the window shows it; throws Error when the sources text cannot be split.
    Json config() const;
    // Puts a validated task into the window; the window is unchanged when it throws.
    void apply_config(const Json& config);
    // config() with the channels' typed secrets filled in from the credential store, for a run
    // only; throws Error as config() does or when an address is needed and the store does not
    // answer.
    Json run_config();

    // The advanced settings dialog; accepted, its options and channels replace options() and
    // channels(). Not during a run.
    void advanced_settings();
    // Validates the task, asks for a file and writes it without secrets.
    void save_config();
    // Asks for a task file and applies it once it validates. Not during a run.
    void load_config();
    // Stores the task for the next start; a task that cannot be built leaves the last one.
    void save_preferences();
    // The default output folder, then the stored task when there is one; an unreadable one is
    // logged and leaves the defaults.
    void restore_preferences();

    void set_running(bool running) { running_ = running; }
    // Where the channels' secrets are kept (by default the system's store, opened when needed).
    void set_credential_store(std::unique_ptr<CredentialStore> store);

private:
    CredentialStore& credentials();

    Controls controls_;
    LiveDisplay& display_;
    QWidget* window_;
    QSettings settings_;
    Json options_;
    Json channels_ = Json::array();
    std::unique_ptr<CredentialStore> credentials_;
    bool running_ = false;
};

} // namespace lumivale
