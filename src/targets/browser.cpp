#include "targets/browser.h"

#include <algorithm>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include "app/clock.h"
#include "app/error.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "extract/compiled_rule.h"
#include "extract/task_config.h"
#include "targets/browser_finder.h"
#include "targets/browser_process.h"
#include "targets/devtools_connection.h"
#include "targets/fetch_options.h"
#include "targets/host_limiter.h"
#include "targets/target_record.h"

namespace lumivale {

namespace {

// The longest a browser may take to start and answer its first command (a cold start on a slow
// disk takes several seconds).
constexpr double START_WAIT = 30;
// The longest one protocol command of a load may take beyond the load's own deadline.
constexpr double COMMAND_WAIT = 10;
// The shortest time between two looks for the css fields in a page that keeps changing, and how
// soon they are looked for again after their probe failed (its document went away).
constexpr double PROBE_GAP = 0.02;
constexpr double EVENT_SLICE = 0.05;

const QString ID = QStringLiteral("id");

QString key(const char* text)
{
    return QString::fromLatin1(text);
}

Json params(std::initializer_list<Json::Member> members)
{
    return Json::object(members);
}

// The proxy flag's address and the credentials it carried: the browser takes none in the flag
// and asks for them when the proxy does.
struct ProxyAddress
{
    QString server;
    QString user;
    QString password;
};

ProxyAddress split_proxy(const QString& proxy)
{
    ProxyAddress result;
    QUrl url(proxy.contains(QLatin1String("://")) ? proxy : QStringLiteral("http://") + proxy);
    result.user = url.userName(QUrl::FullyDecoded);
    result.password = url.password(QUrl::FullyDecoded);
    url.setUserInfo(QString());
    result.server = url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    return result;
}

// A JavaScript function that returns {html} (doctype and outerHTML) or, when it would pass
// `limit` UTF-8 bytes, {size}; so an oversized page never crosses the pipe.
QString serialise_function(qint64 limit)
{
    return QStringLiteral("(() => {"
                          "const d = document.doctype; let s = '';"
                          "if (d) { s = '<!DOCTYPE ' + d.name + (d.publicId ? ' PUBLIC \"' + d.publicId + '\"' : '')"
                          " + (!d.publicId && d.systemId ? ' SYSTEM' : '') + (d.systemId ? ' \"' + d.systemId + '\"' : "
                          "'') + '>'; }"
                          "if (document.documentElement) s += document.documentElement.outerHTML;"
                          "const limit = %1;"
                          "if (s.length * 3 <= limit) return {html: s};"
                          "const size = new TextEncoder().encode(s).length;"
                          "return size > limit ? {size: size} : {html: s};"
                          "})")
        .arg(limit);
}

QString serialise_script(qint64 limit)
{
    return serialise_function(limit) + QStringLiteral("()");
}

// A css field is found once its selector matches an element that holds what the field reads:
// some text, or the attribute it names. An element that is there but still empty (a price the
// page fills in later) does not count.
struct CssProbe
{
    QString selector;
    QString attribute;
};

// JavaScript whose promise settles with the document (as serialise_function gives it) as soon as
// every probe matches: at once when they already do, else at the first change of the document
// that makes them. Waiting in the page sees the match when it happens and brings the document in
// the same answer, where asking from here again and again would see it late and cost a round trip.
// The first change after a pause is looked at at once; a page that changes all the time is looked
// at no more often than every `gap` seconds, so a busy page's own work is not slowed down.
QString probe_script(const std::vector<CssProbe>& probes, qint64 limit, double gap)
{
    Json list = Json::array();
    for (const CssProbe& probe : probes)
        list.append(Json::array({Json(probe.selector), Json(probe.attribute)}));
    return QStringLiteral("new Promise(done => { const serialise = %2;"
                          "const found = () => %1.every(([s, a]) => { let all;"
                          "try { all = document.querySelectorAll(s); } catch (e) { return false; }"
                          "for (const e of all) {"
                          " if (a ? e.hasAttribute(a) : (e.textContent || '').trim() !== '') return true; }"
                          "return false; });"
                          "let watch = null, timer = 0, last = 0;"
                          "const look = () => { timer = 0; last = performance.now(); if (!found()) return false;"
                          " if (watch) watch.disconnect(); done(serialise()); return true; };"
                          "const start = () => { if (look()) return;"
                          "watch = new MutationObserver(() => { if (timer) return;"
                          " const wait = last + %3 - performance.now();"
                          " if (wait <= 0) look(); else timer = setTimeout(look, wait); });"
                          "watch.observe(document, {subtree: true, childList: true, characterData: true,"
                          " attributes: true}); };"
                          // A document still being parsed is not the page yet.
                          "if (document.readyState === 'loading')"
                          " document.addEventListener('DOMContentLoaded', start, {once: true});"
                          "else start(); })")
        .arg(json_line(list), serialise_function(limit), QString::number(gap * 1000));
}

std::vector<CssProbe> css_probes(const std::vector<CompiledRule>& fields)
{
    std::vector<CssProbe> probes;
    for (const CompiledRule& field : fields) {
        if (field.is(ExtractionMode::Css))
            probes.push_back({field.rule().expression.trimmed(), field.rule().attribute.trimmed()});
    }
    return probes;
}

QString load_timeout(int seconds)
{
    return QStringLiteral("浏览器加载超时：%1 秒内网页没有加载完成").arg(seconds);
}

} // namespace

// A tab of the browser, attached with a session of its own, kept between loads. Closed when dropped.
struct BrowserTab
{
    std::shared_ptr<DevToolsConnection> connection;
    QString target_id;
    QString session;
    // On the heap: the connection holds its address.
    std::unique_ptr<DevToolsEvents> events = std::make_unique<DevToolsEvents>();
    std::vector<std::pair<QString, QString>> headers;

    ~BrowserTab()
    {
        if (!session.isEmpty())
            connection->forget_session(session);
        // Closed without waiting: the next load need not wait for the browser to tidy up.
        if (!target_id.isEmpty())
            connection->send(QStringLiteral("Target.closeTarget"),
                             Json::object({{QStringLiteral("targetId"), target_id}}), QString());
    }
};

namespace {

// Opens a tab that holds back images, media and fonts and reports its lifecycle and network.
std::unique_ptr<BrowserTab> open_tab(const std::shared_ptr<DevToolsConnection>& connection, const FetchOptions& options,
                                     const StopFlag& stop)
{
    auto tab = std::make_unique<BrowserTab>();
    tab->connection = connection;
    const Json created = connection->call(key("Target.createTarget"), params({{key("url"), key("about:blank")}}),
                                          QString(), COMMAND_WAIT, &stop);
    tab->target_id = member_text(created, key("targetId"));
    const Json attached = connection->call(key("Target.attachToTarget"),
                                           params({{key("targetId"), tab->target_id}, {key("flatten"), true}}),
                                           QString(), COMMAND_WAIT, &stop, tab->events.get());
    tab->session = member_text(attached, key("sessionId"));
    // Only the kinds of request that no field reads are held back, so every other request goes
    // out without a round trip through us; with proxy credentials every request is held, since
    // the browser asks for them on a held request only.
    const bool credentials = !split_proxy(options.proxy).user.isEmpty();
    Json patterns = Json::array();
    if (credentials) {
        patterns.append(params({{key("urlPattern"), key("*")}}));
    } else {
        for (const char* kind : {"Image", "Media", "Font"})
            patterns.append(params({{key("resourceType"), key(kind)}}));
    }
    Json fetch = params({{key("patterns"), patterns}});
    if (credentials)
        fetch.insert(key("handleAuthRequests"), true);
    std::vector<DevToolsCommand> setup;
    setup.push_back({key("Fetch.enable"), fetch});
    setup.push_back({key("Page.enable"), Json::object()});
    setup.push_back({key("Page.setLifecycleEventsEnabled"), params({{key("enabled"), true}})});
    // Bodies are never read through the protocol: keep the browser's copy of them small.
    setup.push_back({key("Network.enable"),
                     params({{key("maxTotalBufferSize"), 1 << 16}, {key("maxResourceBufferSize"), 1 << 15}})});
    connection->call_all(setup, tab->session, COMMAND_WAIT, &stop);
    return tab;
}

// The task's extra request headers on the tab, set again only when they differ from its last ones.
void set_headers(BrowserTab& tab, const FetchOptions& options, const StopFlag& stop)
{
    if (tab.headers == options.headers)
        return;
    Json headers = Json::object();
    for (const auto& [name, value] : options.headers)
        headers.insert(name, value);
    tab.connection->call(key("Network.setExtraHTTPHeaders"), params({{key("headers"), headers}}), tab.session,
                         COMMAND_WAIT, &stop);
    tab.headers = options.headers;
}

// One page in one tab, from the navigation to its document.
class PageLoad final
{
public:
    PageLoad(BrowserTab& tab, const FetchOptions& options, const BrowserSettings& settings, const StopFlag& stop,
             const Clock& clock)
        : connection_(*tab.connection), session_(tab.session), events_(*tab.events), options_(options),
          settings_(settings), stop_(stop), clock_(clock), proxy_(split_proxy(options.proxy))
    {
    }
    ~PageLoad() { forget_probe(); }
    PageLoad(const PageLoad&) = delete;
    PageLoad& operator=(const PageLoad&) = delete;

    FetchedDocument run(const QString& url, const std::vector<CssProbe>& probes)
    {
        start_ = clock_.now();
        deadline_ = start_ + options_.timeout;
        take_at_ = start_ + std::min<double>(settings_.wait, options_.timeout);
        // What the tab's last page left behind is of no interest.
        while (events_.next(0)) {
        }
        navigate(url);
        settle(probes);
        return take();
    }

private:
    Json call(const QString& method, const Json& arguments = Json::object())
    {
        return connection_.call(method, arguments, session_, COMMAND_WAIT, &stop_);
    }

    void navigate(const QString& url)
    {
        Json navigated;
        try {
            navigated = connection_.call(key("Page.navigate"), params({{key("url"), url}}), session_,
                                         std::max(0.0, deadline_ - clock_.now()), &stop_);
        } catch (const Error&) {
            if (connection_.alive() && clock_.now() >= deadline_)
                throw Error(load_timeout(options_.timeout));
            throw;
        }
        const QString failure = member_text(navigated, key("errorText"));
        if (!failure.isEmpty()) {
            // An error status with an empty body ends the navigation, but its response came first.
            frame_ = member_text(navigated, key("frameId"));
            while (std::optional<Json> event = events_.next(0))
                handle(*event);
            check_status();
            throw Error(QStringLiteral("浏览器无法打开网页：%1").arg(failure));
        }
        frame_ = member_text(navigated, key("frameId"));
        loader_ = member_text(navigated, key("loaderId"));
    }

    // Handles one event of the tab; throws Error when the tab's page process is gone.
    void handle(const Json& event)
    {
        if (const Json* id = event.find(ID)) {
            // The answer of the probe: the document, or a failure (its document went away).
            if (probe_id_ == 0 || id->as_int64() != probe_id_)
                return;
            probe_id_ = 0;
            const Json& value = event[key("result")][key("result")][key("value")];
            if (value.is_object())
                found_ = value;
            else
                probe_again_at_ = clock_.now() + PROBE_GAP;
            return;
        }
        const QString method = member_text(event, key("method"));
        const Json& p = event[key("params")];
        if (method == QLatin1String("Page.lifecycleEvent")) {
            if (member_text(p, key("frameId")) != frame_)
                return;
            const QString name = member_text(p, key("name"));
            const QString loader = member_text(p, key("loaderId"));
            if (name == QLatin1String("init") && loader != loader_) {
                // A new document in the main frame (a script wall reloading itself): start over.
                if (current_seen_) {
                    loader_ = loader;
                    dom_ready_ = loaded_ = quiet_ = false;
                    forget_probe();
                    found_ = Json();
                    probe_again_at_ = 0;
                }
                return;
            }
            if (loader != loader_)
                return;
            current_seen_ = true;
            if (name == QLatin1String("DOMContentLoaded"))
                dom_ready_ = true;
            else if (name == QLatin1String("load"))
                loaded_ = true;
            else if (name == QLatin1String("networkIdle"))
                quiet_ = true;
        } else if (method == QLatin1String("Network.responseReceived")) {
            if (member_text(p, key("type")) == QLatin1String("Document") && member_text(p, key("frameId")) == frame_)
                response_ = p[key("response")];
        } else if (method == QLatin1String("Fetch.requestPaused")) {
            const QString kind = member_text(p, key("resourceType"));
            const Json request = params({{key("requestId"), p[key("requestId")]}});
            if (kind == QLatin1String("Image") || kind == QLatin1String("Media") || kind == QLatin1String("Font")) {
                Json failed = request;
                failed.insert(key("errorReason"), key("BlockedByClient"));
                connection_.send(key("Fetch.failRequest"), failed, session_);
            } else {
                connection_.send(key("Fetch.continueRequest"), request, session_);
            }
        } else if (method == QLatin1String("Fetch.authRequired")) {
            const bool proxy = member_text(p[key("authChallenge")], key("source")) == QLatin1String("Proxy");
            Json answer = proxy ? params({{key("response"), key("ProvideCredentials")},
                                          {key("username"), proxy_.user},
                                          {key("password"), proxy_.password}})
                                : params({{key("response"), key("CancelAuth")}});
            connection_.send(key("Fetch.continueWithAuth"),
                             params({{key("requestId"), p[key("requestId")]}, {key("authChallengeResponse"), answer}}),
                             session_);
        } else if (method == QLatin1String("Inspector.targetCrashed") ||
                   method == QLatin1String("Target.detachedFromTarget")) {
            throw Error(QStringLiteral("网页的浏览器进程崩溃，本次检查未完成"));
        }
    }

    void settle(const std::vector<CssProbe>& probes)
    {
        const QString probe = probes.empty() ? QString() : probe_script(probes, options_.max_bytes(), PROBE_GAP);
        for (;;) {
            check_stop(stop_);
            const double now = clock_.now();
            if (loaded_ && quiet_)
                return;
            if (found_.is_object() && response_.is_object())
                return;
            if (now >= take_at_ && dom_ready_ && response_.is_object())
                return;
            if (now >= deadline_)
                throw Error(load_timeout(options_.timeout));
            // The fields are waited for inside the current document once it is parsed; the answer
            // comes among the tab's events.
            if (!probe.isEmpty() && dom_ready_ && probe_id_ == 0 && !found_.is_object() && now >= probe_again_at_)
                probe_id_ = connection_.post(
                    key("Runtime.evaluate"),
                    params({{key("expression"), probe}, {key("returnByValue"), true}, {key("awaitPromise"), true}}),
                    session_, events_);
            const double until = dom_ready_ ? std::min(take_at_, deadline_) : deadline_;
            std::optional<Json> event = events_.next(std::min(EVENT_SLICE, std::max(0.001, until - now)));
            if (event) {
                handle(*event);
                // Everything that has arrived is handled before the page is judged again.
                while (std::optional<Json> more = events_.next(0))
                    handle(*more);
            } else if (events_.ended() || !connection_.alive()) {
                throw Error(BROWSER_DIED);
            }
        }
    }

    void forget_probe()
    {
        if (probe_id_ != 0)
            connection_.forget(probe_id_);
        probe_id_ = 0;
    }

    // A main response of 400 or more fails as it does for a plain fetch.
    void check_status() const
    {
        if (!response_.is_object())
            return;
        const int status = int(response_[key("status")].as_double());
        if (status < 400)
            return;
        const QString reason = member_text(response_, key("statusText")).trimmed();
        throw Error(reason.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                                     : QStringLiteral("HTTP %1 %2").arg(status).arg(reason));
    }

    FetchedDocument take()
    {
        // Events that arrived meanwhile may bring the main response.
        while (std::optional<Json> more = events_.next(0))
            handle(*more);
        const qint64 limit = options_.max_bytes();
        const QString script = serialise_script(limit);
        // The probe brought the document when it saw the fields.
        Json value = found_;
        for (int attempt = 0; !value.is_object(); ++attempt) {
            const Json result =
                call(key("Runtime.evaluate"), params({{key("expression"), script}, {key("returnByValue"), true}}));
            value = result[key("result")][key("value")];
            if (value.is_object() || attempt >= 5 || clock_.now() >= deadline_)
                break;
            // The document was being replaced; the next one is read once it exists.
            if (stop_.wait(0.1))
                throw Cancelled();
        }
        if (!value.is_object())
            throw Error(QStringLiteral("浏览器没能读出网页内容"));
        if (value.contains(key("size")))
            throw Error(QStringLiteral("浏览器生成的网页超过 %1 MB 限制").arg(options_.max_mb));
        if (!response_.is_object())
            throw Error(QStringLiteral("浏览器没有收到网页的回应"));
        check_status();
        const int status = int(response_[key("status")].as_double());
        QByteArray bytes = member_text(value, key("html")).toUtf8();
        if (bytes.size() > limit)
            throw Error(QStringLiteral("浏览器生成的网页超过 %1 MB 限制").arg(options_.max_mb));
        const int size = bytes.size();
        Document document(std::move(bytes), QStringLiteral("text/html; charset=utf-8"), QStringLiteral("utf-8"));
        Json meta = fetch_meta(status, size, clock_.now() - start_, member_text(response_, key("url")), 1);
        return FetchedDocument{std::move(document), std::move(meta)};
    }

    DevToolsConnection& connection_;
    const QString session_;
    DevToolsEvents& events_;
    const FetchOptions& options_;
    const BrowserSettings& settings_;
    const StopFlag& stop_;
    const Clock& clock_;
    QString frame_;
    QString loader_;
    const ProxyAddress proxy_;
    Json response_;
    // Set once an event of the navigation's own document arrived: events of other documents before
    // it belong to the tab's previous page.
    bool current_seen_ = false;
    bool dom_ready_ = false;
    bool loaded_ = false;
    bool quiet_ = false;
    // The probe's command while it waits in the page, its answer, and when a failed one may go again.
    long long probe_id_ = 0;
    Json found_;
    double probe_again_at_ = 0;
    double start_ = 0;
    double deadline_ = 0;
    double take_at_ = 0;
};

// Starts a browser and waits until it answers; throws Error with the reason it did not.
std::shared_ptr<DevToolsConnection> start_browser(const BrowserSettings& settings, const StopFlag* stop)
{
    if (browser_profile_in_use(settings.profile))
        throw Error(BROWSER_PROFILE_BUSY);
    QDir().mkpath(settings.profile);
    auto connection = std::make_shared<DevToolsConnection>(settings.program, browser_arguments(settings));
    try {
        connection->call(key("Browser.getVersion"), Json::object(), QString(), START_WAIT, stop);
    } catch (const Cancelled&) {
        connection->kill();
        throw;
    } catch (const Error& error) {
        connection->kill();
        // A browser that found its profile taken hands over and ends at once.
        if (browser_profile_in_use(settings.profile))
            throw Error(BROWSER_PROFILE_BUSY);
        throw Error(QStringLiteral("浏览器 %1 没有正常启动：%2")
                        .arg(QDir::toNativeSeparators(settings.program), error.message()));
    }
    return connection;
}

} // namespace

// One of the `tabs` places in the browser, held for one load.
class Browser::TabSlot final
{
public:
    TabSlot(Browser& browser, const StopFlag& stop) : browser_(browser)
    {
        std::unique_lock<std::mutex> lock(browser_.tabs_mutex_);
        while (browser_.tabs_in_use_ >= std::max(1, browser_.settings_.tabs)) {
            browser_.tab_free_.wait_for(lock, std::chrono::milliseconds(50));
            if (stop.is_set())
                throw Cancelled();
        }
        ++browser_.tabs_in_use_;
    }
    ~TabSlot()
    {
        {
            std::lock_guard<std::mutex> lock(browser_.tabs_mutex_);
            --browser_.tabs_in_use_;
        }
        browser_.tab_free_.notify_one();
    }
    TabSlot(const TabSlot&) = delete;
    TabSlot& operator=(const TabSlot&) = delete;

private:
    Browser& browser_;
};

QString browser_profile_folder()
{
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return QDir(base).filePath(QStringLiteral("TamsoSoftware/Quennic/浏览器资料"));
}

BrowserSettings browser_settings(const Json& options)
{
    const FetchOptions fetch = read_fetch_options(options);
    BrowserSettings settings;
    settings.program = find_browser(member_text(options, option_key::BROWSER_PATH));
    settings.profile = browser_profile_folder();
    const Json* tabs = options.find(option_key::BROWSER_TABS);
    settings.tabs = tabs && tabs->is_number() ? std::clamp(int(tabs->as_double()), 1, 8) : 4;
    const Json* wait = options.find(option_key::BROWSER_WAIT);
    settings.wait = wait && wait->is_number() ? std::clamp(wait->as_double(), 1.0, 60.0) : 10.0;
    settings.user_agent = fetch.user_agent;
    settings.proxy = fetch.proxy;
    settings.use_system_proxy = fetch.use_system_proxy;
    return settings;
}

QStringList browser_arguments(const BrowserSettings& settings)
{
    QStringList arguments = {
        QStringLiteral("--user-data-dir=") + QDir::toNativeSeparators(settings.profile),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-extensions"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-default-apps"),
        QStringLiteral("--disable-breakpad"),
        // No page is ever gone back to: a page left stays cached in its own renderer otherwise, some
        // six of them at a time.
        QStringLiteral("--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication,"
                       "BackForwardCache"),
        // Every tab is a background tab to the browser: without these its timers would be slowed to
        // once a second, and a page's scripts would finish long after its network went quiet.
        QStringLiteral("--disable-background-timer-throttling"),
        QStringLiteral("--disable-renderer-backgrounding"),
        QStringLiteral("--disable-backgrounding-occluded-windows"),
        QStringLiteral("--password-store=basic"),
        QStringLiteral("--use-mock-keychain"),
    };
    if (settings.headless) {
        arguments << QStringLiteral("--headless=new") << QStringLiteral("--remote-debugging-pipe")
                  << QStringLiteral("--mute-audio") << QStringLiteral("--hide-scrollbars")
                  << QStringLiteral("--blink-settings=imagesEnabled=false");
        if (!settings.user_agent.trimmed().isEmpty())
            arguments << QStringLiteral("--user-agent=") + settings.user_agent;
    }
    if (browser_needs_no_sandbox())
        arguments << QStringLiteral("--no-sandbox");
    if (!settings.proxy.isEmpty())
        arguments << QStringLiteral("--proxy-server=") + split_proxy(settings.proxy).server;
    else if (!settings.use_system_proxy)
        arguments << QStringLiteral("--no-proxy-server");
    if (settings.headless)
        arguments << QStringLiteral("about:blank");
    return arguments;
}

Browser::Browser(BrowserSettings settings) : settings_(std::move(settings)) {}

Browser::~Browser()
{
    close();
}

qint64 Browser::pid() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_ && connection_->alive() ? connection_->process().pid() : 0;
}

std::shared_ptr<DevToolsConnection> Browser::connection(const StopFlag& stop)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_ && connection_->alive())
        return connection_;
    // A load that waited here while a start failed on a stop starts nothing itself.
    check_stop(stop);
    // A browser that died is replaced; loads that still hold it fail on their own.
    connection_.reset();
    connection_ = start_browser(settings_, &stop);
    ++starts_;
    return connection_;
}

void Browser::close(double seconds)
{
    std::vector<std::unique_ptr<BrowserTab>> idle;
    {
        std::lock_guard<std::mutex> lock(tabs_mutex_);
        idle.swap(idle_tabs_);
    }
    idle.clear();
    std::shared_ptr<DevToolsConnection> connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection = std::move(connection_);
    }
    if (connection)
        connection->close(seconds);
}

std::unique_ptr<BrowserTab> Browser::idle_tab(const std::shared_ptr<DevToolsConnection>& connection)
{
    std::vector<std::unique_ptr<BrowserTab>> stale;
    std::unique_ptr<BrowserTab> found;
    {
        std::lock_guard<std::mutex> lock(tabs_mutex_);
        while (!idle_tabs_.empty() && !found) {
            std::unique_ptr<BrowserTab> tab = std::move(idle_tabs_.back());
            idle_tabs_.pop_back();
            // A tab of a browser that has since been replaced is of no use.
            if (tab->connection == connection && !tab->events->ended())
                found = std::move(tab);
            else
                stale.push_back(std::move(tab));
        }
    }
    return found;
}

void Browser::park(std::unique_ptr<BrowserTab> tab)
{
    // The page stays until the tab's next load: going from page to page of one site keeps the
    // tab's page process, where a blank page between them would cost a new one each time.
    std::lock_guard<std::mutex> lock(tabs_mutex_);
    if (int(idle_tabs_.size()) < std::max(1, settings_.tabs))
        idle_tabs_.push_back(std::move(tab));
}

void Browser::rest()
{
    std::lock_guard<std::mutex> lock(tabs_mutex_);
    for (const std::unique_ptr<BrowserTab>& tab : idle_tabs_) {
        // Without waiting: what the blank page reports is dropped by the tab's next load.
        tab->connection->send(QStringLiteral("Page.navigate"),
                              Json::object({{QStringLiteral("url"), QStringLiteral("about:blank")}}), tab->session);
    }
}

FetchedDocument Browser::load(const Json& target, const FetchOptions& fetch, const std::vector<CompiledRule>& fields,
                              const StopFlag& stop, HostLimiter* limiter)
{
    check_stop(stop);
    const QString url = target[target_key::LOCATOR].as_string();
    const double host_wait = limiter ? limiter->wait(url, stop) : 0.0;
    TabSlot slot(*this, stop);
    std::shared_ptr<DevToolsConnection> browser = connection(stop);
    try {
        // Tabs are kept between loads: opening one costs more than a page of ours often does.
        std::unique_ptr<BrowserTab> tab = idle_tab(browser);
        if (!tab)
            tab = open_tab(browser, fetch, stop);
        set_headers(*tab, fetch, stop);
        // Ended before the tab is kept, so no answer of this load reaches the tab's next one.
        FetchedDocument loaded = PageLoad(*tab, fetch, settings_, stop, steady_clock()).run(url, css_probes(fields));
        // As for a plain fetch: `elapsed` includes the wait for the host's turn, both to the millisecond,
        // so the check's own time is their difference.
        const double elapsed = loaded.meta[fetch_meta_key::ELAPSED].as_double() + host_wait;
        loaded.meta.insert(fetch_meta_key::ELAPSED, rounded_seconds(elapsed));
        loaded.host_wait = rounded_seconds(host_wait);
        park(std::move(tab));
        return loaded;
    } catch (const Cancelled&) {
        throw;
    } catch (const Error&) {
        if (!browser->alive())
            throw Error(BROWSER_DIED);
        throw;
    }
}

void open_login_window(const QString& program, const QString& url)
{
    BrowserSettings settings;
    settings.program = find_browser(program);
    settings.profile = browser_profile_folder();
    settings.headless = false;
    if (browser_profile_in_use(settings.profile))
        throw Error(BROWSER_PROFILE_BUSY);
    QDir().mkpath(settings.profile);
    QStringList arguments = browser_arguments(settings);
    if (!url.trimmed().isEmpty())
        arguments << url.trimmed();
    if (!QProcess::startDetached(settings.program, arguments))
        throw Error(QStringLiteral("无法启动浏览器：%1").arg(QDir::toNativeSeparators(settings.program)));
}

BrowserVersion check_browser(const QString& program, double seconds)
{
    BrowserSettings settings;
    settings.program = find_browser(program);
    QTemporaryDir profile;
    if (!profile.isValid())
        throw Error(QStringLiteral("无法创建临时文件夹：%1").arg(profile.errorString()));
    settings.profile = profile.path();
    auto connection = std::make_shared<DevToolsConnection>(settings.program, browser_arguments(settings));
    Json version;
    try {
        version = connection->call(key("Browser.getVersion"), Json::object(), QString(), seconds);
    } catch (const Error& error) {
        connection->kill();
        throw Error(QStringLiteral("浏览器 %1 没有正常启动：%2")
                        .arg(QDir::toNativeSeparators(settings.program), error.message()));
    }
    connection->close(5);
    return BrowserVersion{settings.program, member_text(version, key("product"))};
}

} // namespace lumivale
