#pragma once

#include "frontend/Options.h"

namespace frontend {

/// Applies the defaults, chooses the mode and runs it. Returns the exit status.
int run(Options options);

}  // namespace frontend
