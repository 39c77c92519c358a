#pragma once

#include <stdexcept>
#include <string>

namespace shared {

/// The one error type of the project. A condition that ends the run throws it with the
/// message the user sees; `main` catches it once, prints the message to standard error and
/// exits non-zero.
class AppError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace shared
