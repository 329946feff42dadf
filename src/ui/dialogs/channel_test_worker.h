#pragma once

#include <QString>
#include <QThread>

#include "app/stop_flag.h"
#include "extract/channel_config.h"
#include "targets/fetch_options.h"

namespace lumivale {

// Sends one test message through a channel off the GUI thread and reports once through `done`
// (queued to the GUI thread): whether the receiver accepted it and, when not, the receiver's own
// words or the network failure. A stop ends it without a report. Never touches a widget.
class ChannelTestWorker final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChannelTestWorker)

public:
    // `channel` with its references expanded and its secrets filled in.
    ChannelTestWorker(Channel channel, FetchOptions network, QObject* parent = nullptr);
    // Stops and waits, so the thread never outlives its object.
    ~ChannelTestWorker() override;

    // Thread-safe.
    void stop() { stop_event_.set(); }
    const QString& channel_name() const { return channel_.name; }

signals:
    void done(bool ok, const QString& error);

protected:
    void run() override;

private:
    const Channel channel_;
    const FetchOptions network_;
    StopFlag stop_event_;
};

} // namespace lumivale
