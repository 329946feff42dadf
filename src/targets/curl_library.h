#pragma once

#include <curl/curl.h>

#include <QString>
#include <QStringList>

namespace lumivale {

// The libcurl functions the program calls, taken from the library when the first network fetch
// needs them: a run that never fetches an address (help, validation, a local file) never loads the
// HTTP stack and what it pulls in (TLS, Kerberos, LDAP...).
struct CurlLibrary
{
    decltype(&curl_global_init) global_init;
    decltype(&curl_version_info) version_info;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_strerror) multi_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// libcurl, loaded and globally initialised once for the process on the first call from any
// thread, never unloaded. Throws Error naming what is missing when it cannot be loaded or does
// not speak HTTP and HTTPS.
const CurlLibrary& curl_library();

// True once curl_library() has loaded libcurl in this process; always true where libcurl is
// linked into the program.
bool curl_library_loaded() noexcept;


// The file names libcurl goes by on this system, most likely first (QLibrary adds nothing).
QStringList curl_library_names();

// Whether a file of one of `names` lies where the system's loader looks for libraries (the
// loader's cache, LD_LIBRARY_PATH, the standard folders), without loading it. Cheap: no library
// is opened. Where libcurl is linked into the program, it is there.
bool curl_library_present(const QStringList& names = curl_library_names());

} // namespace lumivale
