#pragma once

#include "account.h"

#include <map>
#include <string>
#include <vector>

namespace kelvara::standin {

using Params = std::map<std::string, std::string>;

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
};

// The accounts and how the service answers each kind of request. Read-only once built,
// so connection threads share it without locks.
class Service {
public:
    Service(std::vector<Account> accounts, Hosts hosts);

    const Hosts& hosts() const { return m_hosts; }
    // The request kind of a path and query ("login", "list", ..., "resource").
    static std::string kindOf(const std::string& path, const Params& params);
    // Body of a broken document of that kind.
    static Answer malformed(const std::string& kind);

    // Article service (GB2312 text).
    Answer login(const Params& params) const;
    Answer categories(const Params& params) const;
    Answer list(const Params& params) const;
    Answer content(const Params& params) const;
    // Client API (JSON).
    Answer essayApi(const std::string& kind, const Params& params) const;
    Answer diaryApi(const std::string& kind, const Params& params) const;
    // A resource body; nullptr when nothing is served at that host name and path.
    const Resource* findResource(const std::string& hostName, const std::string& path) const;
    static Answer resourceBody(const Resource& resource);

    nlohmann::json describe() const;

private:
    const Account* byUserCode(const std::string& userCode) const;
    std::string articleContent(const Article& article) const;

    std::vector<Account> m_accounts;
    Hosts m_hosts;
    std::multimap<std::string, const Resource*> m_resources;
};

inline constexpr const char* kXmlType = "text/xml; charset=gb2312";
inline constexpr const char* kJsonType = "application/json; charset=utf-8";

} // namespace kelvara::standin
