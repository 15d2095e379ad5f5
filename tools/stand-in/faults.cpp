/*
 * Parses a JSON fault table into per-kind rule lists and hands matching actions to requests. set
 * validates every rule into a local map and only then swaps it in under the mutex, so a table that
 * throws leaves the previous one and its counters in place. take walks one kind's rules in order,
 * updating the counters of the rules it reaches. describe reports each rule's source with its hit
 * count. All three lock the same mutex.
 */
#include "faults.h"

#include "text_codec.h"

#include <algorithm>
#include <stdexcept>

namespace kelvara::standin {

using nlohmann::json;

namespace {

constexpr int kLongestWaitMs = 600000;

int boundedMs(const json& object, const char* name, int fallback, const std::string& where)
{
    // A missing field gives the fallback. A present one must be a JSON integer from 0 to 600000;
    // for example, 2.5 or -1 throws, with where naming the rule.
    if (!object.contains(name)) {
        return fallback;
    }
    if (!object.at(name).is_number_integer()) {
        throw std::runtime_error(where + ": \"" + name + "\" must be an integer");
    }
    long long value = object.at(name).get<long long>();
    if (value < 0 || value > kLongestWaitMs) {
        throw std::runtime_error(where + ": \"" + name + "\" must be between 0 and 600000");
    }
    return static_cast<int>(value);
}

} // namespace

const std::vector<std::string>& Faults::kinds()
{
    static const std::vector<std::string> all = {"login",      "categories", "list",
                                                 "content",    "resource",   "essay_categories",
                                                 "essay_list", "diary_list", "diary_details"};
    return all;
}

Faults::Rule Faults::parseRule(const json& object, const std::string& where)
{
    if (!object.is_object()) {
        throw std::runtime_error(where + ": a fault rule must be an object");
    }
    static const std::vector<std::string> fields = {
        "match",         "first",       "delay_ms",  "status",    "cut",
        "silent",        "hold_ms",     "redirects", "malformed", "body",
        "set_cookie",    "every",       "drip_ms",   "drip_from", "huge_bytes",
        "redirect_loop", "body_base64", "chunked",   "gate",      "retry_after"};
    // Any key outside the list is refused, so a misspelt field fails instead of being ignored.
    for (const auto& [key, value] : object.items()) {
        if (std::find(fields.begin(), fields.end(), key) == fields.end()) {
            throw std::runtime_error(where + ": unknown fault field \"" + key + "\"");
        }
    }
    Rule rule;
    // The object as given is kept so describe can report it.
    rule.source = object;
    rule.match = object.value("match", std::string());
    if (object.contains("first")) {
        // A wrong type makes get<> throw json::exception, which set turns into a runtime_error.
        rule.first = object.at("first").get<long long>();
    }
    rule.action.delayMs = boundedMs(object, "delay_ms", 0, where);
    rule.action.silent = object.value("silent", false);
    rule.action.gate = object.value("gate", false);
    rule.action.holdMs = boundedMs(object, "hold_ms", 120000, where);
    rule.action.redirects = object.value("redirects", 0);
    if (rule.action.redirects < 0 || rule.action.redirects > 50) {
        throw std::runtime_error(where + ": \"redirects\" must be between 0 and 50");
    }
    rule.action.status = object.value("status", 0);
    // 0 keeps the normal status; any other value must lie from 100 to 999.
    if (rule.action.status != 0 && (rule.action.status < 100 || rule.action.status > 999)) {
        throw std::runtime_error(where + ": \"status\" must be an HTTP status");
    }
    rule.action.cut = object.value("cut", false);
    rule.action.malformed = object.value("malformed", false);
    if (object.contains("body")) {
        rule.action.body = object.at("body").get<std::string>();
    }
    if (object.contains("set_cookie")) {
        rule.action.setCookie = object.at("set_cookie").get<std::string>();
    }
    if (object.contains("retry_after")) {
        const json& after = object.at("retry_after");
        // A negative number is neither a string nor unsigned, so it is refused. The number 120
        // becomes the text "120".
        if (!after.is_string() && !after.is_number_unsigned()) {
            throw std::runtime_error(where + ": \"retry_after\" must be a text or a number");
        }
        rule.action.retryAfter = after.is_string()
                                     ? after.get<std::string>()
                                     : std::to_string(after.get<unsigned long long>());
    }
    // Read after body, so body_base64 overrides body when both are given.
    if (object.contains("body_base64")) {
        rule.action.body = base64Decode(object.at("body_base64").get<std::string>());
        rule.action.bodyIsBytes = true;
    }
    rule.every = object.value("every", 1LL);
    if (rule.every < 1) {
        throw std::runtime_error(where + ": \"every\" must be 1 or more");
    }
    rule.action.dripMs = boundedMs(object, "drip_ms", 0, where);
    rule.action.dripFrom = object.value("drip_from", 0LL);
    if (rule.action.dripFrom < 0) {
        throw std::runtime_error(where + ": \"drip_from\" must be 0 or more");
    }
    rule.action.hugeBytes = object.value("huge_bytes", 0LL);
    // Bounded so that a typo cannot keep a test busy for hours.
    if (rule.action.hugeBytes < 0 || rule.action.hugeBytes > (4LL << 30)) {
        throw std::runtime_error(where + ": \"huge_bytes\" must be between 0 and 4 GiB");
    }
    rule.action.redirectLoop = object.value("redirect_loop", false);
    rule.action.chunked = object.value("chunked", false);
    return rule;
}

void Faults::set(const json& table)
{
    if (!table.is_object()) {
        throw std::runtime_error("the fault table must be a JSON object");
    }
    std::map<std::string, std::vector<Rule>> rules;
    try {
        for (const auto& [kind, value] : table.items()) {
            // Kinds are checked against kinds(). A single object stands for a one-rule list, and
            // array entries are named kind[i] in errors.
            if (std::find(kinds().begin(), kinds().end(), kind) == kinds().end()) {
                throw std::runtime_error("unknown request kind \"" + kind + "\"");
            }
            if (value.is_array()) {
                for (std::size_t i = 0; i < value.size(); ++i) {
                    rules[kind].push_back(
                        parseRule(value[i], kind + "[" + std::to_string(i) + "]"));
                }
            } else {
                rules[kind].push_back(parseRule(value, kind));
            }
        }
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("bad fault table: ") + e.what());
    }
    std::lock_guard lock(m_mutex);
    m_rules = std::move(rules);
}

std::optional<FaultAction> Faults::take(const std::string& kind, const std::string& host,
                                        const std::string& target)
{
    std::lock_guard lock(m_mutex);
    auto it = m_rules.find(kind);
    if (it == m_rules.end()) {
        return std::nullopt;
    }
    for (Rule& rule : it->second) {
        // An empty match applies to every request; otherwise the text may appear in either the
        // target or the host.
        if (!rule.match.empty() && target.find(rule.match) == std::string::npos &&
            host.find(rule.match) == std::string::npos) {
            continue;
        }
        // first limits how many times the rule applies; once it is used up, the next rule of the
        // kind is tried.
        if (rule.first && rule.hits >= *rule.first) {
            continue;
        }
        // seen counts only matching requests that reach this point. With every 3, the 3rd, 6th and
        // 9th are faulted, and the others fall through to later rules.
        if (++rule.seen % rule.every != 0) {
            continue;
        }
        ++rule.hits;
        // The caller gets its own copy of the action, and the stored rule is unchanged apart from
        // its counters.
        return rule.action;
    }
    return std::nullopt;
}

json Faults::describe() const
{
    std::lock_guard lock(m_mutex);
    json out = json::object();
    for (const auto& [kind, rules] : m_rules) {
        json list = json::array();
        for (const Rule& rule : rules) {
            // Only hits is added; seen is not reported.
            json item = rule.source;
            item["hits"] = rule.hits;
            list.push_back(item);
        }
        out[kind] = list;
    }
    return out;
}

} // namespace kelvara::standin
