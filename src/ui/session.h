#pragma once

#include <memory>

#include "login/login_context.h"
#include "store/archive.h"

namespace kelvara::ui {

// The main window's values of the logged-in user and its own archive connection, which
// its set-up closes and opens again. GUI thread only.
struct Session {
    login::LoginContext login;
    std::unique_ptr<store::Archive> archive;
};

} // namespace kelvara::ui
