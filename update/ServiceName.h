#pragma once

// Standard C++ alone, because the installer's custom actions, which load no Qt, name the service
// too.

namespace update::service {

// The name of the Windows service that serves the pipe. The pipe is \\.\pipe\ followed by the
// same name.
inline constexpr char kServiceName[] = "zelvora-update";
inline constexpr const char* kPipeName = kServiceName;

} // namespace update::service
