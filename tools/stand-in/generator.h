#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kelvara::standin {

// Makes an account object (account file format, with placeholders) from
// "articles=N,categories=C,...,seed=S". The same text gives the same object on every
// platform. Throws std::runtime_error on an unknown key or a bad number.
nlohmann::json generateAccount(const std::string& spec);

} // namespace kelvara::standin
