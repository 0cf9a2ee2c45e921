#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace packaging {

// Returns the bytes of a site.ini (UTF-8) with each key set to its value in the [site] section.
// A key that is already there is set where it stands, every other line keeps its text, and new
// keys go at the end. Keys are given in lower case and matched in any case, as the launcher reads
// them.
//
// The installer's custom actions use this code, and they load nothing but system DLLs, so it is
// standard C++ only, without Qt.
using SiteValues = std::vector<std::pair<std::string, std::string>>;
std::string withSiteValues(std::string_view text, const SiteValues& values);

// Returns the trimmed value of a key (given in lower case) in the [site] section, as the launcher
// reads it. When the key stands more than once, the last one counts. Returns nothing when the key
// is not there.
std::optional<std::string> siteValue(std::string_view text, std::string_view key);

// Throws UpdateTrustError when a launcher reading that site.ini would install no update, because
// it sets none of update_public_key, update_publisher and allow_unsigned_updates=1. Also throws it
// when allow_unsigned_updates is neither 0 nor 1.
void requireUpdateTrust(std::string_view text);

class UpdateTrustError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// Thrown for a value with a control character (C0, DEL or C1). Such a character could break the
// line or smuggle in a key of its own, and the launcher refuses it anyway.
class SiteValueError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

} // namespace packaging
