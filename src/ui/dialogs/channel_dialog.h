#pragma once

#include <QDialog>
#include <QSet>
#include <QStringList>

#include "app/json.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace lumivale {

class CredentialStore;
enum class ChannelKind;

// The editor of one remote-notice channel: its kind, name, switch and the fields its kind needs,
// a short hint on where a robot's address and secret come from, and what becomes of secrets.
// Typed secrets go to the credential store when the editor is accepted; the record keeps them
// empty (or as the `${NAME}` references typed). Where no store answers, it says so and takes
// references only. Run modally.
class ChannelDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChannelDialog)

public:
    // `record`: the channel to edit (validated), or null for a new one. `taken`: the names of the
    // task's other channels. `store` must outlive the dialog.
    ChannelDialog(const Json& record, const QStringList& taken, CredentialStore& store, QWidget* parent = nullptr);

    // The channel once accepted: a validated record without typed secrets.
    const Json& record() const { return record_; }

    // Checks the fields; on a fault shows it in a warning box and stays open, else keeps typed
    // secrets in the store (moving stored ones along when the name changed) and closes.
    void accept() override;

private:
    void show_kind();
    ChannelKind kind() const;
    // The record the fields describe, secrets as typed; throws Error with the first fault.
    Json edited() const;

    const Json original_;
    const QStringList taken_;
    CredentialStore& store_;
    // Empty when the store answers.
    QString store_problem_;
    // The secret keys the store already holds for the channel being edited.
    QSet<QString> stored_;
    Json record_;

    QComboBox* kind_ = nullptr;
    QLineEdit* name_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QLabel* url_label_ = nullptr;
    QLineEdit* url_ = nullptr;
    QLabel* secret_label_ = nullptr;
    QLineEdit* secret_ = nullptr;
    QLabel* user_label_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLabel* password_label_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* from_label_ = nullptr;
    QLineEdit* from_ = nullptr;
    QLabel* to_label_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* store_note_ = nullptr;
};

} // namespace lumivale
