#pragma once

#include "standin.h"

#include <curl/curl.h>

#include <string>
#include <vector>

namespace kelvara::testsupport {

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    long redirects = 0;
    std::string location;   // the Location header of the last answer
    std::string retryAfter; // the Retry-After header of the last answer
    double seconds = 0;
};

struct FetchOptions {
    bool programHeaders = true; // the Referer and User-Agent the program sends
    long timeoutMs = 10000;
    bool follow = false;
    long maxRedirects = 4;
    std::vector<std::string> headers;
    std::string proxy;
};

// One GET with libcurl (as the program sends it); never throws on a failed transfer.
Reply fetch(const StandIn& service, const std::string& url, const FetchOptions& options = {});

// The article service's bytes as UTF-8 (GB18030 decoding).
std::string gbkToUtf8(const std::string& gbk);

// A list document read the way the client reads it: CRLF pairs removed, the GB2312
// declaration put in front, parsed; per child of the root its name and the texts of its
// children. Throws std::runtime_error when it does not parse.
struct XmlChild {
    std::string name;
    std::vector<std::string> fields;
    std::vector<int> fieldNodeCounts;
};
std::vector<XmlChild> readServiceXml(const std::string& body);

// The article service's query paths, with the usercode already encoded.
std::string listUrl(const StandIn& service, const std::string& userCode, const std::string& start,
                    const std::string& key = "StartSN");
std::string contentUrl(const StandIn& service, const std::string& userCode, const std::string& id);

} // namespace kelvara::testsupport
