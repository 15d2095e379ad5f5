#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace kelvara::standin {

// Makes an account object (account file format, with placeholders) from
// "articles=N,categories=C,...,seed=S". The same text gives the same object on every
// platform. Throws std::runtime_error on an unknown key or a bad number.
nlohmann::json generateAccount(const std::string& recipe);

// Chinese paragraphs of at least `bytes` bytes (UTF-8), the same for the same seed.
std::string fillerText(std::uint64_t seed, std::size_t bytes);

} // namespace kelvara::standin
