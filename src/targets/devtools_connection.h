#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>
#include <QStringList>

#include "app/json.h"

namespace lumivale {

class BrowserProcess;
class StopFlag;

// A command of the protocol: its method and parameters.
struct DevToolsCommand
{
    QString method;
    Json params;
};

// The failure of a command whose browser has ended.
inline const QString BROWSER_ENDED = QStringLiteral("浏览器已退出");

// The events of one DevTools session, in arrival order, filled by the connection's reader thread
// and taken by the one thread that drives the session.
class DevToolsEvents final
{
public:
    // Waits up to `seconds` for the next event; nullopt on a time-out or once the connection has
    // ended (see ended()).
    std::optional<Json> next(double seconds);
    bool ended() const;

private:
    friend class DevToolsConnection;
    void push(Json event);
    void end();

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Json> events_;
    bool ended_ = false;
};

// The DevTools protocol over a browser's pipe: JSON messages separated by NUL bytes, commands
// answered by id, events routed to their session's queue. Safe to use from several threads;
// one reader thread, started here, owns the reading side. When the browser ends (or dies), every
// waiting command fails and every queue ends.
class DevToolsConnection final
{
public:
    // Starts `program` with `arguments` (which must ask for the pipe) from the reader thread, so
    // that the browser's life is tied to that thread's (see BrowserProcess). Throws Error when it
    // cannot start. The reader runs until the pipe ends.
    DevToolsConnection(const QString& program, const QStringList& arguments);
    // Kills the browser when it still runs and joins the reader.
    ~DevToolsConnection();
    DevToolsConnection(const DevToolsConnection&) = delete;
    DevToolsConnection& operator=(const DevToolsConnection&) = delete;

    // Sends a command (to the browser when `session` is empty) and waits up to `seconds` for its
    // answer's result. Throws Error with the protocol's message, on a time-out, or when the
    // browser has ended; Cancelled when `stop` (may be null) is set first. `events`, when given,
    // receives the events of the session that this command (Target.attachToTarget) creates, from
    // its very first one.
    Json call(const QString& method, const Json& params, const QString& session, double seconds,
              const StopFlag* stop = nullptr, DevToolsEvents* events = nullptr);
    // Sends every command at once and waits up to `seconds` for all their results, in order: the
    // browser handles a session's commands in turn, so one wait stands for many round trips.
    // Fails as call() does, on the first command that failed.
    std::vector<Json> call_all(const std::vector<DevToolsCommand>& commands, const QString& session, double seconds,
                               const StopFlag* stop = nullptr);
    // Sends a command without waiting; its answer is dropped. False once the browser has ended.
    bool send(const QString& method, const Json& params, const QString& session);
    // Sends a command whose answer (the whole message, with its "id") is put in `answers` among
    // the session's events, so that one thread can wait for it and for events together. Returns
    // its id, or 0 once the browser has ended. `answers` must outlive the command or forget() it.
    long long post(const QString& method, const Json& params, const QString& session, DevToolsEvents& answers);
    // The answer of a posted command goes nowhere.
    void forget(long long id);
    // No more events for `session` go to its queue.
    void forget_session(const QString& session);

    // False once the pipe has ended: the browser closed it, died or was killed.
    bool alive() const { return alive_.load(); }
    // Asks the browser to close (Browser.close), waits up to `seconds` for it to end, then kills
    // whatever is left of it. Returns true when it closed by itself.
    bool close(double seconds);
    // Kills the browser and every process of it at once.
    void kill();
    BrowserProcess& process() { return *process_; }

private:
    struct Pending
    {
        bool done = false;
        std::optional<Json> answer;
        DevToolsEvents* events = nullptr;
        // Where a posted command's answer goes.
        DevToolsEvents* answers = nullptr;
    };

    long long next_id();
    std::vector<Json> exchange(const std::vector<DevToolsCommand>& commands, const QString& session, double seconds,
                               const StopFlag* stop, DevToolsEvents* events);
    Json message(long long id, const QString& method, const Json& params, const QString& session) const;
    bool write_message(const Json& message);
    void read_loop(const QString& program, const QStringList& arguments, std::promise<QString>& started);
    void dispatch(Json message);
    void end_all();

    std::unique_ptr<BrowserProcess> process_;
    std::mutex write_mutex_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::map<long long, std::shared_ptr<Pending>> pending_;
    std::map<QString, DevToolsEvents*> sessions_;
    std::atomic<long long> ids_{0};
    std::atomic<bool> alive_{true};
    std::atomic<bool> closing_{false};
    std::thread reader_;
};

} // namespace lumivale
