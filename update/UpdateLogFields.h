#pragma once

#include "core/LogLine.h"
#include "update/ServiceProtocol.h"

#include <QString>

// The update's part of the words the launcher's support log and the update service's log share,
// so that an administrator reads one vocabulary wherever the update ran.
namespace update {

// The "version-list" event's fields, when the list could not be had.
core::LogFields versionListFailedFields(const service::VersionsChecked& checked);
// The "version" event's fields: the versions, whether to update, and why when it is no version.
core::LogFields versionFields(const service::VersionsChecked& checked);
// How a downloaded program came and how its install went: kept=, delta= (with their reasons),
// waited-ms= and holder=.
core::LogFields deliveryFields(const service::Delivery& delivery);

} // namespace update
