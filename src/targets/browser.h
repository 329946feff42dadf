#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>
#include <QStringList>

#include "targets/fetch.h"

namespace lumivale {

class CompiledRule;
class DevToolsConnection;
struct BrowserTab;
class HostLimiter;
class Json;
class StopFlag;
struct FetchOptions;

// How a run's browser is started and how long it may take over a page.
struct BrowserSettings
{
    QString program;  // the browser program (see find_browser)
    QString profile;  // its user data folder (see browser_profile_folder)
    int tabs = 4;     // pages loaded at once
    double wait = 10; // longest wait for a page to settle, in seconds
    bool headless = true;
    QString user_agent; // empty: the browser's own
    QString proxy;      // explicit HTTP proxy; empty: see use_system_proxy
    bool use_system_proxy = true;
};

// The settings a task's options ask for (browser_path found when empty, browser_tabs,
// browser_wait, user agent and proxy) with the program's own profile folder. Throws Error with
// the start check's message when no browser can be found.
BrowserSettings browser_settings(const Json& options);

// The program's own browser profile: "浏览器资料" in the per-user application-data folder (the one
// LOCALAPPDATA names, else the system's per-user data folder), never a person's everyday profile,
// so cookies and logins persist across runs and tasks.
QString browser_profile_folder();

// The command line of a headless (or, for logging in, visible) browser on `settings`.
QStringList browser_arguments(const BrowserSettings& settings);

// The failure of a check whose browser ended while it loaded.
inline const QString BROWSER_DIED = QStringLiteral("浏览器意外退出，本次检查未完成；下一次检查会重新启动浏览器");
// The failure of a start while another browser window (the login window) holds the profile.
inline const QString BROWSER_PROFILE_BUSY =
    QStringLiteral("浏览器资料正被另一个浏览器窗口使用（例如“登录网站”打开的窗口），请先关闭该窗口");

// One headless browser for a run, started at the first load that needs it and ended by close()
// or the destructor, with every process it started. Loads run on many threads at once, at most
// `tabs` of them in the browser together, each in a tab of its own (kept for the next load); a
// browser that dies fails the loads it was doing and is started again by the next one.
class Browser final
{
public:
    explicit Browser(BrowserSettings settings);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Loads the target's address in a tab of its own (no images, media or fonts; the task's extra
    // headers; host spacing through `limiter`, may be null) and returns the page's serialised
    // document (doctype and outerHTML, as UTF-8 text/html) with the meta record of its main
    // response. The page is taken when, after its load event, the network has been quiet for
    // 500 ms, or once every enabled css field of `fields` matches, and never later than the wait
    // of the settings; the fetch time-out bounds the whole load. Timed on the steady clock: the
    // browser works in real time whatever clock the run reads. Throws Error with the user's
    // message (a status of 400 or more fails as a plain fetch does), Cancelled on a stop.
    FetchedDocument load(const Json& target, const FetchOptions& options, const std::vector<CompiledRule>& fields,
                         const StopFlag& stop, HostLimiter* limiter = nullptr);

    // Blanks the idle tabs, so the pages they last showed stop their scripts and timers (and stop
    // calling their sites) until the next load; for a pause between rounds.
    void rest();

    // Ends the browser: asks it to close (so it saves its cookies), waits at most `seconds`, then
    // kills what is left. Loads still running fail. A later load starts a new browser.
    void close(double seconds = 3);

    // Browsers started so far (a restart counts), and the running one's process id or 0.
    int starts() const { return starts_.load(); }
    qint64 pid() const;
    const BrowserSettings& settings() const { return settings_; }

private:
    class TabSlot;
    std::shared_ptr<DevToolsConnection> connection(const StopFlag& stop);
    // An idle tab of `connection`'s browser, or null.
    std::unique_ptr<BrowserTab> idle_tab(const std::shared_ptr<DevToolsConnection>& connection);
    // Keeps a tab whose load went well for the next load.
    void park(std::unique_ptr<BrowserTab> tab);

    const BrowserSettings settings_;
    mutable std::mutex mutex_;
    std::shared_ptr<DevToolsConnection> connection_;
    std::atomic<int> starts_{0};
    std::mutex tabs_mutex_;
    std::condition_variable tab_free_;
    int tabs_in_use_ = 0;
    std::vector<std::unique_ptr<BrowserTab>> idle_tabs_;
};

// What browser-check reports: the program and its product name and version.
struct BrowserVersion
{
    QString program;
    QString version;
};

// Opens a visible browser window of `program` (found as find_browser does when empty) on the
// program's own profile at `url` (its start page when empty), so that a person can log in once
// and later headless loads carry the login. The window is the person's to close; a run does not
// start while it holds the profile. Throws Error when no browser is found or it cannot start.
void open_login_window(const QString& program, const QString& url);

// Starts `program` (found as find_browser does when empty) headless on a profile of its own
// that is thrown away, asks for its version and closes it. Throws Error with the reason.
BrowserVersion check_browser(const QString& program, double seconds = 30);

} // namespace lumivale
