#pragma once

// Standard C++ alone: the installer's custom actions, which load no Qt, name the service too.

namespace update::service {

// The Windows service that serves the pipe, and the pipe: \\.\pipe\ and the same name.
inline constexpr char kServiceName[] = "zelvora-update";
inline constexpr const char* kPipeName = kServiceName;

} // namespace update::service
