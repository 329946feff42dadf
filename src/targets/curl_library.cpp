#include "targets/curl_library.h"

#include <atomic>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#include "app/error.h"

namespace lumivale {

namespace {

std::atomic<bool> loaded{false};

#ifdef LUMIVALE_CURL_LINKED

// A static libcurl is part of the program: there is no library to load.
CurlLibrary load()
{
    return CurlLibrary{&curl_global_init,   &curl_version_info,  &curl_easy_init,        &curl_easy_cleanup,
                       &curl_easy_reset,    &curl_easy_setopt,   &curl_easy_getinfo,     &curl_easy_strerror,
                       &curl_multi_init,    &curl_multi_cleanup, &curl_multi_add_handle, &curl_multi_remove_handle,
                       &curl_multi_perform, &curl_multi_poll,    &curl_multi_info_read,  &curl_multi_strerror,
                       &curl_slist_append,  &curl_slist_free_all};
}

#else

template <typename Function> void resolve(QLibrary& library, Function& slot, const char* name)
{
    slot = reinterpret_cast<Function>(library.resolve(name));
    if (!slot)
        throw Error(
            QStringLiteral("网络组件 libcurl 缺少函数 %1，请安装较新版本的 libcurl").arg(QString::fromLatin1(name)));
}

CurlLibrary load()
{
    // Kept for the life of the process: libcurl must never be unloaded under its handles.
    static QLibrary library;
    QStringList failures;
    for (const QString& name : curl_library_names()) {
        library.setFileName(name);
        if (library.load())
            break;
        failures.append(library.errorString());
    }
    if (!library.isLoaded())
        throw Error(QStringLiteral("无法加载网络组件 libcurl：") + failures.join(QStringLiteral("；")));
    CurlLibrary curl{};
    resolve(library, curl.global_init, "curl_global_init");
    resolve(library, curl.version_info, "curl_version_info");
    resolve(library, curl.easy_init, "curl_easy_init");
    resolve(library, curl.easy_cleanup, "curl_easy_cleanup");
    resolve(library, curl.easy_reset, "curl_easy_reset");
    resolve(library, curl.easy_setopt, "curl_easy_setopt");
    resolve(library, curl.easy_getinfo, "curl_easy_getinfo");
    resolve(library, curl.easy_strerror, "curl_easy_strerror");
    resolve(library, curl.multi_init, "curl_multi_init");
    resolve(library, curl.multi_cleanup, "curl_multi_cleanup");
    resolve(library, curl.multi_add_handle, "curl_multi_add_handle");
    resolve(library, curl.multi_remove_handle, "curl_multi_remove_handle");
    resolve(library, curl.multi_perform, "curl_multi_perform");
    resolve(library, curl.multi_poll, "curl_multi_poll");
    resolve(library, curl.multi_info_read, "curl_multi_info_read");
    resolve(library, curl.multi_strerror, "curl_multi_strerror");
    resolve(library, curl.slist_append, "curl_slist_append");
    resolve(library, curl.slist_free_all, "curl_slist_free_all");
    return curl;
}

#endif

// A libcurl that cannot fetch web pages is as good as none.
void check_protocols(const CurlLibrary& curl)
{
    const curl_version_info_data* info = curl.version_info(CURLVERSION_NOW);
    if (!info)
        throw Error(QStringLiteral("无法读取 libcurl 的版本信息"));
    QStringList protocols;
    for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol)
        protocols.append(QString::fromLatin1(*protocol));
    const QString version = QString::fromLatin1(info->version);
    for (const char* needed : {"http", "https"}) {
        if (!protocols.contains(QLatin1String(needed), Qt::CaseInsensitive))
            throw Error(
                QStringLiteral("libcurl %1 不支持 %2 协议").arg(version, QString::fromLatin1(needed).toUpper()));
    }
}

} // namespace

const CurlLibrary& curl_library()
{
    static std::mutex mutex;
    static CurlLibrary curl{};
    if (loaded.load(std::memory_order_acquire))
        return curl;
    // A failed load is tried again on the next call.
    std::lock_guard<std::mutex> lock(mutex);
    if (!loaded.load(std::memory_order_relaxed)) {
        CurlLibrary made = load();
        const CURLcode code = made.global_init(CURL_GLOBAL_ALL);
        if (code != CURLE_OK)
            throw Error(QStringLiteral("无法初始化网络组件 libcurl：") + QString::fromUtf8(made.easy_strerror(code)));
        check_protocols(made);
        curl = made;
        loaded.store(true, std::memory_order_release);
    }
    return curl;
}

bool curl_library_loaded() noexcept
{
#ifdef LUMIVALE_CURL_LINKED
    return true;
#else
    return loaded.load(std::memory_order_acquire);
#endif
}

bool curl_library_present(const QStringList& names)
{
#ifdef LUMIVALE_CURL_LINKED
    Q_UNUSED(names);
    return true;
#else
    QStringList folders;
    for (const QString& folder : qEnvironmentVariable("LD_LIBRARY_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders.append(folder);
#ifdef Q_OS_LINUX
    // The loader's cache holds the path of every library it finds by name, each ending in a zero
    // byte (a name may share its bytes with the end of its path).
    QFile cache(QStringLiteral("/etc/ld.so.cache"));
    if (cache.open(QIODevice::ReadOnly)) {
        const QByteArray entries = cache.readAll();
        for (const QString& name : names) {
            if (entries.contains('/' + name.toUtf8() + '\0'))
                return true;
        }
    }
#endif
    folders << QStringLiteral("/lib") << QStringLiteral("/usr/lib") << QStringLiteral("/lib64")
            << QStringLiteral("/usr/lib64") << QStringLiteral("/usr/local/lib");
    for (const QString& folder : folders) {
        for (const QString& name : names) {
            if (QFileInfo::exists(QDir(folder).filePath(name)))
                return true;
        }
    }
    return false;
#endif
}

} // namespace lumivale
