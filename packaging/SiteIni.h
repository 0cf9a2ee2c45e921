#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace packaging {

// The bytes of a site.ini (UTF-8) with each key set to its value in the [site] section: a key
// already there is set where it stands, every other line keeps its text, and new keys go at the
// end. Keys are lower case; a key is matched in any case, as the launcher reads it.
//
// The installer's custom actions use it, and they load nothing but system DLLs: standard C++
// only, no Qt.
using SiteValues = std::vector<std::pair<std::string, std::string>>;
std::string withSiteValues(std::string_view text, const SiteValues& values);

// The value of a key (lower case) in the [site] section, trimmed, as the launcher reads it: the
// last one where the key stands more than once. None when the key is not there.
std::optional<std::string> siteValue(std::string_view text, std::string_view key);

// Throws UpdateTrustError when the launcher reading that site.ini would install no update: it
// sets neither update_public_key nor update_publisher, nor allow_unsigned_updates=1; and when
// allow_unsigned_updates is neither 0 nor 1.
void requireUpdateTrust(std::string_view text);

class UpdateTrustError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// A value with a control character (C0, DEL or C1), which would break the line or smuggle in
// a key of its own, and which the launcher refuses anyway.
class SiteValueError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

} // namespace packaging
