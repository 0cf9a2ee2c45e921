#pragma once

// The launcher and the installer share this rule. It is standard C++ alone because the installer's
// custom actions load no Qt.
namespace update {

// Whether a site's launcher installs updates at all. It installs only updates signed by the site's
// key (update_public_key) or by its publisher (update_publisher), or unchecked ones where the site
// says so (allow_unsigned_updates=1). Otherwise anyone who answers to the update server's name on
// the way could hand every PC a program of their own.
constexpr bool updatesAllowed(bool publicKeyGiven, bool publisherGiven, bool unsignedAllowed)
{
    return publicKeyGiven || publisherGiven || unsignedAllowed;
}

} // namespace update
