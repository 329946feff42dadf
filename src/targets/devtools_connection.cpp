#include "targets/devtools_connection.h"

#include <chrono>

#include "app/error.h"
#include "app/stop_flag.h"
#include "targets/browser_process.h"

namespace lumivale {

namespace {

// No answer or event of ours comes near this; a browser that writes more without a separator is broken.
constexpr qint64 MESSAGE_LIMIT = qint64(1) << 30;
constexpr double WAIT_SLICE = 0.1;

std::chrono::microseconds as_duration(double seconds)
{
    return std::chrono::microseconds(static_cast<long long>(std::max(0.0, seconds) * 1e6));
}

} // namespace

std::optional<Json> DevToolsEvents::next(double seconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, as_duration(seconds), [this] { return !events_.empty() || ended_; });
    if (events_.empty())
        return std::nullopt;
    Json event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool DevToolsEvents::ended() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ && events_.empty();
}

void DevToolsEvents::push(Json event)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    arrived_.notify_one();
}

void DevToolsEvents::end()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    arrived_.notify_all();
}

DevToolsConnection::DevToolsConnection(const QString& program, const QStringList& arguments)
{
    std::promise<QString> started;
    std::future<QString> outcome = started.get_future();
    reader_ = std::thread([this, program, arguments, &started] { read_loop(program, arguments, started); });
    const QString failure = outcome.get();
    if (!failure.isEmpty()) {
        reader_.join();
        throw Error(failure);
    }
}

DevToolsConnection::~DevToolsConnection()
{
    kill();
    if (reader_.joinable())
        reader_.join();
}

long long DevToolsConnection::next_id()
{
    return ++ids_;
}

bool DevToolsConnection::write_message(const Json& message)
{
    QByteArray bytes = json_line(message).toUtf8();
    bytes.append('\0');
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (!alive_.load() || !process_)
        return false;
    return process_->write_all(bytes);
}

Json DevToolsConnection::message(long long id, const QString& method, const Json& params, const QString& session) const
{
    Json message = Json::object({{QStringLiteral("id"), id},
                                 {QStringLiteral("method"), method},
                                 {QStringLiteral("params"), params.is_object() ? params : Json::object()}});
    if (!session.isEmpty())
        message.insert(QStringLiteral("sessionId"), session);
    return message;
}

bool DevToolsConnection::send(const QString& method, const Json& params, const QString& session)
{
    return write_message(message(next_id(), method, params, session));
}

long long DevToolsConnection::post(const QString& method, const Json& params, const QString& session,
                                   DevToolsEvents& answers)
{
    const long long id = next_id();
    auto pending = std::make_shared<Pending>();
    pending->answers = &answers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!alive_.load())
            return 0;
        pending_.emplace(id, pending);
    }
    if (!write_message(message(id, method, params, session))) {
        forget(id);
        return 0;
    }
    return id;
}

void DevToolsConnection::forget(long long id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(id);
}

Json DevToolsConnection::call(const QString& method, const Json& params, const QString& session, double seconds,
                              const StopFlag* stop, DevToolsEvents* events)
{
    return exchange({{method, params}}, session, seconds, stop, events).front();
}

std::vector<Json> DevToolsConnection::call_all(const std::vector<DevToolsCommand>& commands, const QString& session,
                                               double seconds, const StopFlag* stop)
{
    return exchange(commands, session, seconds, stop, nullptr);
}

std::vector<Json> DevToolsConnection::exchange(const std::vector<DevToolsCommand>& commands, const QString& session,
                                               double seconds, const StopFlag* stop, DevToolsEvents* events)
{
    check_stop(stop);
    std::vector<std::pair<long long, std::shared_ptr<Pending>>> sent;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!alive_.load())
            throw Error(BROWSER_ENDED);
        for (size_t i = 0; i < commands.size(); ++i) {
            auto pending = std::make_shared<Pending>();
            pending->events = events;
            sent.emplace_back(next_id(), pending);
            pending_.emplace(sent.back().first, pending);
        }
    }
    // With the lock held.
    const auto drop = [&] {
        for (const auto& entry : sent)
            pending_.erase(entry.first);
    };
    for (size_t i = 0; i < commands.size(); ++i) {
        if (!write_message(message(sent[i].first, commands[i].method, commands[i].params, session))) {
            std::lock_guard<std::mutex> lock(mutex_);
            drop();
            throw Error(BROWSER_ENDED);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + as_duration(seconds);
    std::unique_lock<std::mutex> lock(mutex_);
    for (size_t i = 0; i < sent.size(); ++i) {
        while (!sent[i].second->done) {
            if (!alive_.load()) {
                drop();
                throw Error(BROWSER_ENDED);
            }
            if (stop && stop->is_set()) {
                drop();
                throw Cancelled();
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                drop();
                throw Error(QStringLiteral("浏览器在 %1 秒内没有回应 %2").arg(seconds).arg(commands[i].method));
            }
            answered_.wait_for(lock,
                               std::min<std::chrono::steady_clock::duration>(deadline - now, as_duration(WAIT_SLICE)));
        }
    }
    lock.unlock();
    std::vector<Json> results;
    for (size_t i = 0; i < sent.size(); ++i) {
        const Json& answer = *sent[i].second->answer;
        if (const Json* error = answer.find(QStringLiteral("error")))
            throw Error(QStringLiteral("浏览器拒绝了 %1：%2")
                            .arg(commands[i].method, member_text(*error, QStringLiteral("message"))));
        results.push_back(answer[QStringLiteral("result")]);
    }
    return results;
}

void DevToolsConnection::forget_session(const QString& session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(session);
}

bool DevToolsConnection::close(double seconds)
{
    closing_ = true;
    if (alive_.load())
        send(QStringLiteral("Browser.close"), Json::object(), QString());
    const bool ended = process_ && process_->wait_exit(seconds);
    kill();
    if (reader_.joinable())
        reader_.join();
    return ended;
}

void DevToolsConnection::kill()
{
    closing_ = true;
    // Never under the write lock: a write blocked on a browser that stopped reading holds it.
    if (process_)
        process_->kill();
}

void DevToolsConnection::read_loop(const QString& program, const QStringList& arguments, std::promise<QString>& started)
{
    try {
        // Set before the constructor returns and never changed after: other threads read it freely.
        process_ = BrowserProcess::start(program, arguments);
    } catch (...) {
        alive_ = false;
        started.set_value(current_failure_message());
        return;
    }
    started.set_value(QString());

    QByteArray buffer;
    std::vector<char> block(1 << 16);
    for (;;) {
        const qint64 got = process_->read(block.data(), qint64(block.size()), 100);
        if (got < 0)
            break;
        if (got == 0) {
            if (closing_.load() && process_->wait_exit(0))
                break;
            continue;
        }
        const int scanned = buffer.size();
        buffer.append(block.data(), int(got));
        int begin = 0;
        for (int end = buffer.indexOf('\0', scanned); end >= 0; end = buffer.indexOf('\0', begin)) {
            const QString text = QString::fromUtf8(buffer.constData() + begin, end - begin);
            begin = end + 1;
            try {
                dispatch(parse_json(text));
            } catch (const Error&) {
                // A message we cannot read is one the browser did not mean for us; go on.
            }
        }
        buffer.remove(0, begin);
        if (buffer.size() > MESSAGE_LIMIT)
            break;
    }
    end_all();
    // Whatever is left of it goes now: a browser that stopped talking is of no use.
    process_->kill();
    process_->wait_exit(5);
}

void DevToolsConnection::dispatch(Json message)
{
    if (const Json* id = message.find(QStringLiteral("id"))) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = pending_.find(id->as_int64());
        if (found == pending_.end())
            return;
        std::shared_ptr<Pending> pending = found->second;
        pending_.erase(found);
        if (pending->answers) {
            pending->answers->push(std::move(message));
            return;
        }
        // Registered before the reader goes on, so the session's first event finds its queue.
        if (pending->events) {
            const QString session = member_text(message[QStringLiteral("result")], QStringLiteral("sessionId"));
            if (!session.isEmpty())
                sessions_[session] = pending->events;
        }
        pending->answer = std::move(message);
        pending->done = true;
        answered_.notify_all();
        return;
    }
    QString session = member_text(message, QStringLiteral("sessionId"));
    // The end of a session is told to the browser's side, naming the session.
    if (session.isEmpty() &&
        member_text(message, QStringLiteral("method")) == QLatin1String("Target.detachedFromTarget"))
        session = member_text(message[QStringLiteral("params")], QStringLiteral("sessionId"));
    if (session.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(session);
    if (found != sessions_.end())
        found->second->push(std::move(message));
}

void DevToolsConnection::end_all()
{
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ = false;
    for (auto& entry : sessions_)
        entry.second->end();
    sessions_.clear();
    answered_.notify_all();
}

} // namespace lumivale
