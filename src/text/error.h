#pragma once

#include <stdexcept>
#include <string>

namespace kelvara {

// The one error type of the system. Its text is what the user is shown, so it says
// what happened (the host, the status, the statement's own error) in plain words.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Failures that the system deliberately ignores go through here, so that every
// ignored failure is visible in the code as a decision, not an empty catch.
template <typename Fn>
void ignoreFailure(Fn&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
    }
}

} // namespace kelvara
