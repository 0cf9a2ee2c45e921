#pragma once

// The rule that the launcher and the installer share: standard C++ alone, since the installer's
// custom actions load no Qt.
namespace update {

// Whether a site's launcher installs updates at all: only those signed by its key
// (update_public_key) or by its publisher (update_publisher), or unchecked ones where the site
// says so (allow_unsigned_updates=1). Anyone who answers the update server's name on the way
// could otherwise hand every PC a program of their own.
constexpr bool updatesAllowed(bool publicKeyGiven, bool publisherGiven, bool unsignedAllowed)
{
    return publicKeyGiven || publisherGiven || unsignedAllowed;
}

} // namespace update
