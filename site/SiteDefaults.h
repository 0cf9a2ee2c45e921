#pragma once

#include <string_view>

// Every key of site.ini with its default, in one table, so that the launcher, the update service
// and the installer all read the same defaults. It is standard C++ alone because the installer's
// custom actions load no Qt. The README's table of keys and site.example.ini list the same keys in
// the same order with the same defaults, and tests/site checks that they do.

namespace site {

struct SiteKey
{
    const char* name;
    // The value assumed when site.ini lacks the key, written as site.ini would hold it. It is
    // nullptr when the key has no default and its setting stays empty.
    const char* defaultValue;
};

inline constexpr SiteKey kSiteKeys[] = {
#ifdef _WIN32
    {"install_dir", "C:\\ZELVORA\\"},
#else
    {"install_dir", "/opt/zelvora/"},
#endif
    {"update_server", "zelvora-update"},
    {"connect_timeout", "5"},
    {"stall_timeout", "15"},
    {"version_list_timeout", "10"},
    {"db_server", "zelvora-db,5067"},
    {"db_login_check", "query"},
    {"query_timeout", "30"},
    {"db_password", nullptr},
    // Without a value, the first of the usual SQL Server drivers that is installed is used
    // (platform/Odbc).
    {"db_driver", nullptr},
    {"db_encrypt", "request"},
    {"update_public_key", nullptr},
    {"update_publisher", nullptr},
    {"allow_unsigned_updates", "0"},
    {"max_program_size", "1024"},
};

// Returns the default of a key in kSiteKeys, or nullptr when it has none. A name that is not a key
// fails to compile.
consteval const char* siteDefault(std::string_view name)
{
    for (const SiteKey& key : kSiteKeys)
        if (name == key.name)
            return key.defaultValue;
    throw "no such key in kSiteKeys";
}

// The main program's folder when site.ini names none.
inline constexpr const char* kDefaultInstallDir = siteDefault("install_dir");

} // namespace site
