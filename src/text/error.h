#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace kelvara {

// The one error type of the system. Its text is what the user is shown, so it says
// what happened (the host, the status, the statement's own error) in plain words.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error after which nothing more can be recorded: the archive stayed locked by another
// program, its disk is full, it cannot be read or written. Never ignored: a run that meets
// one ends with it.
class FatalError : public Error {
public:
    using Error::Error;
};

// Failures that the system deliberately ignores go through here, so that every
// ignored failure is visible in the code as a decision, not an empty catch. What is
// ignored is an item's own failure (a duplicate row, a file that would not go); a
// FatalError passes on, except in a clean-up while another error unwinds (a destructor),
// where that error already ends what was going on.
template <typename Fn> void ignoreFailure(Fn&& fn)
{
    try {
        fn();
    } catch (const FatalError&) {
        if (std::uncaught_exceptions() == 0)
            throw;
    } catch (...) {
    }
}

} // namespace kelvara
