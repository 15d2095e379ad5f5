#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::standin {

// What one fault rule does to a request (see the README's fault table).
struct FaultAction {
    int delayMs = 0;
    bool silent = false;
    bool gate = false; // held until POST /_standin/open-gates, then answered as the rule says
    int holdMs = 120000;
    int redirects = 0;
    int status = 0; // 0: the normal status
    bool cut = false;
    bool malformed = false;
    std::optional<std::string> body;
    bool bodyIsBytes = false;              // from body_base64: sent as is, never re-encoded
    std::optional<std::string> setCookie;  // added to the answer as Set-Cookie
    std::optional<std::string> retryAfter; // added to a `status` answer as Retry-After
    int dripMs = 0;                        // pause between the body's single bytes
    long long dripFrom = 0;                // bytes sent at once before the drip begins
    long long hugeBytes = 0;               // stream a body of this size (the answer, then filler)
    bool chunked = false;                  // huge or dripping body without a Content-Length
    bool redirectLoop = false;             // 302 to the very same URL, for ever
};

// The fault table, shared by every connection thread.
class Faults {
public:
    // Replaces the whole table; counters restart. Throws std::runtime_error on a bad table.
    void set(const nlohmann::json& table);
    // The action of the first active rule of `kind` that matches, counted; none: no fault.
    std::optional<FaultAction> take(const std::string& kind, const std::string& host,
                                    const std::string& target);
    nlohmann::json describe() const; // the table with a "hits" count per rule

    static const std::vector<std::string>& kinds();

private:
    struct Rule {
        std::string match;
        std::optional<long long> first;
        long long every = 1; // applies to the every-th matching request only
        long long seen = 0;  // matching requests, applied or not
        long long hits = 0;
        FaultAction action;
        nlohmann::json source;
    };
    static Rule parseRule(const nlohmann::json& object, const std::string& where);

    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<Rule>> m_rules;
};

} // namespace kelvara::standin
