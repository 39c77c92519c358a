// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/Log.h"

namespace fuzz {

/// A run log for the code under test: its file goes to a private directory and its console
/// copy to /dev/null. Debug lines reach the file, so a target that logs much per input keeps
/// the default threshold, above debug.
const shared::Log& quiet_log(shared::LogLevel level = shared::LogLevel::warning);

/// A file of this process holding exactly `data`, rewritten on each call; returns its path.
const std::string& scratch_file(const std::uint8_t* data, std::size_t size,
                                const std::string& name);

}  // namespace fuzz
