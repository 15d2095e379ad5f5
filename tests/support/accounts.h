#pragma once

#include <nlohmann/json.hpp>

namespace kelvara::testsupport {

// The login of most accounts the stand-in serves in tests.
inline const nlohmann::json kPhoneLogin = {
    {"name", "13800000000"}, {"password", "Secret"}, {"usercode", "UC1"}, {"userid", "100001"}};

// An account of the stand-in's format: `login`, the one category "默认" (id "1") and
// `articles`; the fields of `extra` are added or replace those.
inline nlohmann::json account(nlohmann::json login, nlohmann::json articles,
                              const nlohmann::json& extra = nlohmann::json::object())
{
    nlohmann::json built = {
        {"login", std::move(login)},
        {"categories", nlohmann::json::array({{{"id", "1"}, {"name", "默认"}}})},
        {"articles", std::move(articles)}};
    built.update(extra);
    return built;
}

} // namespace kelvara::testsupport
