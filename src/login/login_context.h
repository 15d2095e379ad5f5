#pragma once

#include <string>

namespace kelvara::login {

// Who is logged in: fixed by a successful login, used by every later step.
struct LoginContext {
    std::string loginName;  // the login-name field, trimmed
    std::string userIdReal; // the service's user id
    std::string userCode;   // the service's user code
};

} // namespace kelvara::login
