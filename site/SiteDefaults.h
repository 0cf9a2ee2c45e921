#pragma once

#include <string_view>

// Every key of site.ini with its default, in one table: the launcher, the update service and the
// installer read the defaults from here. Standard C++ alone, for the installer's custom actions,
// which load no Qt. The README's table of keys and site.example.ini list the same keys in the
// same order, with the same defaults (tests/site checks them).

namespace site {

struct SiteKey
{
    const char* name;
    // What a site.ini without the key means, written as site.ini would hold it; nullptr when the
    // key has no default and its setting stays empty.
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
    // Without one, the first installed of the system's usual SQL Server drivers (platform/Odbc).
    {"db_driver", nullptr},
    {"db_encrypt", "request"},
    {"update_public_key", nullptr},
    {"update_publisher", nullptr},
    {"allow_unsigned_updates", "0"},
    {"max_program_size", "1024"},
};

// The default of a key of kSiteKeys, nullptr when it has none; a name that is no key does not
// compile.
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
