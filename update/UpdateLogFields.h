#pragma once

#include "core/LogLine.h"
#include "update/ServiceProtocol.h"

#include <QString>

// The update's share of the fields that the launcher's support log and the update service's log
// have in common, so that an administrator reads one vocabulary wherever the update ran.
namespace update {

// The fields of the "version-list" event, for when the list could not be fetched.
core::LogFields versionListFailedFields(const service::VersionsChecked& checked);
// The fields of the "version" event: the versions and whether to update, and also a missing
// signature and the publication times when they have a part in the decision.
core::LogFields versionFields(const service::VersionsChecked& checked);
// How a downloaded program came and how its install went, as kept= and delta= (with their
// reasons), waited-ms= and holder=.
core::LogFields deliveryFields(const service::Delivery& delivery);

} // namespace update
