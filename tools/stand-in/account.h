#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::standin {

// The host names every answer uses; all of them reach 127.0.0.1.
struct Hosts {
    int port = 0;
    std::string www() const { return "www.localhost:" + std::to_string(port); }
    std::string api() const { return "api.localhost:" + std::to_string(port); }
    std::string image() const { return "image.localhost:" + std::to_string(port); }
    std::string files() const { return "files.localhost:" + std::to_string(port); }
    std::string domain() const { return "kelvara.localhost:" + std::to_string(port); }
    // Replaces ${PORT}, ${WWW}, ${API}, ${IMAGE}, ${FILES} and ${DOMAIN}.
    std::string resolve(std::string text) const;
};

// A picture or document body, made on demand so that large accounts cost no memory.
struct Body {
    std::string kind = "jpeg";
    std::size_t size = 1024;
    std::optional<std::string> bytes; // exact bytes instead of kind/size
    std::uint64_t seed = 0;
    std::string make() const;
};

struct Resource {
    std::string path; // served path
    std::string
        hostName; // the only Host (without port) it is served on; empty: any but the image host
    std::string location; // the text put into answers
    Body body;
    int redirects = 0;
    int status = 200;
};

struct Category {
    std::string id, parent = "0", name, fourth = "0";
    std::optional<std::string> sortDate;
    std::string element = "category";
    std::optional<std::string> raw;
};

struct Article {
    std::string id;
    std::uint64_t sn = 0;
    std::string title;
    std::optional<bool> titleCdata;
    std::string date = "2009-7-15 10:00:00";
    std::string category = "1";
    std::optional<std::string> artType;
    std::string element = "article";
    std::optional<std::string> raw;
    std::string abstract, fileName;
    std::optional<std::string> docCount;
    std::vector<Resource> resources;
    std::optional<std::string> docImageRaw;
    std::optional<std::string> content;
    std::optional<std::string> rawContent;
};

struct EssayCategory {
    nlohmann::json id, parent;
    std::string name;
    std::optional<std::string> nameRaw;
    std::optional<nlohmann::json> raw;
};

struct Essay {
    nlohmann::json id, category, time;
    std::string content;
    std::optional<std::string> contentRaw;
    int page = 1;
    std::vector<Resource> images;
    std::optional<nlohmann::json> raw;
};

struct Diary {
    nlohmann::json id, time;
    std::string content;
    std::optional<std::string> contentRaw;
    std::vector<Resource> images;
    std::optional<nlohmann::json> raw;
    std::optional<nlohmann::json> detailsRaw;
    std::string idText() const;
};

struct Login {
    std::string name, password, userCode, userId;
    bool plainPasswordAccepted = false; // the proxy test account
};

struct Account {
    Login login;
    int extraCount = 2;
    std::optional<std::vector<std::string>> extraRaw;
    std::vector<Category> categories;
    std::vector<Article> articles; // ascending sn
    std::vector<EssayCategory> essayCategories;
    std::optional<nlohmann::json> essayNum; // absent: number of pages; null: member left out
    int essayPages = 0;
    std::vector<Essay> essays;
    std::vector<Diary> diaries;
    // The resolved account as loaded, for /_standin/accounts; empty for a generated
    // account, which is made again from generatorRecipe on demand (it can be very large).
    nlohmann::json source;
    std::string generatorRecipe;
};

// Reads an account object (placeholders already resolved). Throws std::runtime_error with a
// message naming the member when the object does not fit the format.
Account loadAccount(nlohmann::json object, const Hosts& hosts);

// The built-in proxy test account.
inline constexpr const char* kProxyTestLogin = "proxytest@kelvara.localhost";
inline constexpr const char* kProxyTestPassword = "standin-proxy";
Account proxyTestAccount();

// Replaces the placeholders in every string of a JSON value, in place.
void resolvePlaceholders(nlohmann::json& value, const Hosts& hosts);

// Text of a JSON value as the client reads it: a string unchanged, a number as digits.
std::string jsonText(const nlohmann::json& value);

} // namespace kelvara::standin
