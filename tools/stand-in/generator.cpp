/*
 * Builds a complete synthetic account as JSON from a comma-separated key=value recipe, and
 * supplies the filler text that the article service expands later. All random choices come from
 * one Random stream seeded by the recipe's seed, drawn in a fixed order: categories, articles,
 * essays, then diaries. So the same recipe always gives the same account, while adding or moving
 * any below() call changes every later value. Article bodies keep ${url:n} and ${filler:N}
 * placeholders instead of holding the filler bytes.
 */
#include "generator.h"

#include "text_codec.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>

namespace kelvara::standin {

using nlohmann::json;

namespace {

// SplitMix64: fixed arithmetic, so a seed means the same account everywhere.
class Random {
public:
    // next adds a fixed increment to the state and mixes the result, giving 64 bits per call, so
    // the output depends only on the seed and the number of calls.
    explicit Random(std::uint64_t seed) : m_state(seed * 0x2545F4914F6CDD1DULL + 1) {}
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A bound of 0 or less returns 0 without calling next, leaving the stream unchanged.
    int below(int bound) { return bound <= 0 ? 0 : static_cast<int>(next() % bound); }

private:
    std::uint64_t m_state;
};

const std::array<const char*, 12> kWords = {"读书", "笔记", "旅行", "散文", "历史", "科技",
                                            "摄影", "美食", "音乐", "电影", "诗歌", "随想"};
const std::array<const char*, 4> kPictureKinds = {"jpeg", "png", "gif", "bmp"};
const std::array<const char*, 4> kPictureExtensions = {"jpg", "png", "gif", "bmp"};

std::string twoDigits(int value)
{
    // Pads 0 to 9 to two digits; for example, 7 becomes "07".
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// Seconds since 1970 of a UTC date (days-from-civil).
long long epochSeconds(int year, int month, int day, int hour)
{
    // January and February count as the previous year's months, so leap days fall at the end of
    // the counted year. Check: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080 and
    // days 0.
    int y = year - (month <= 2 ? 1 : 0);
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long long days = static_cast<long long>(era) * 146097 + doe - 719468;
    return days * 86400 + hour * 3600LL;
}

struct Recipe {
    std::map<std::string, long long> numbers = {
        {"articles", 30},
        {"categories", 5},
        {"months", 6},
        {"pictures", 2},
        {"documents", 3},
        {"essays", 12},
        {"diaries", 25},
        {"picture_kb", 8},
        {"document_kb", 16},
        {"content_kb", 2},
        {"seed", 1},
        {"extra", 2},
        // 0 keeps the old pattern: one picture per diary, two on every fourth.
        {"essay_pictures", 1},
        {"diary_pictures", 0}};
    std::map<std::string, std::string> texts;
    // at throws std::out_of_range for a key not in numbers.
    long long operator[](const std::string& key) const { return numbers.at(key); }
};

Recipe parseRecipe(const std::string& text)
{
    Recipe recipe;
    // These four keys take text; any other key must already be in numbers.
    static const std::set<std::string> textKeys = {"login", "password", "usercode", "userid"};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string pair = text.substr(start, end - start);
        start = end + 1;
        // Empty pieces are skipped, so "articles=5,,seed=2," parses.
        if (pair.empty()) {
            continue;
        }
        std::size_t eq = pair.find('=');
        if (eq == std::string::npos) {
            throw std::runtime_error("--generate: \"" + pair + "\" is not key=value");
        }
        std::string key = pair.substr(0, eq);
        std::string value = pair.substr(eq + 1);
        if (textKeys.count(key)) {
            recipe.texts[key] = value;
            continue;
        }
        if (!recipe.numbers.count(key)) {
            throw std::runtime_error("--generate: unknown key \"" + key + "\"");
        }
        try {
            std::size_t used = 0;
            long long number = std::stoll(value, &used);
            // The whole value must be consumed and not negative, so "5x", "-1" and "" all fail
            // with the same message.
            if (used != value.size() || number < 0) {
                throw std::invalid_argument(value);
            }
            recipe.numbers[key] = number;
        } catch (const std::exception&) {
            throw std::runtime_error("--generate: \"" + key + "\" needs a number >= 0, not \"" +
                                     value + "\"");
        }
    }
    // months=0 is raised to 1, so all dates fall in January 2009.
    if (recipe["months"] < 1) {
        recipe.numbers["months"] = 1;
    }
    return recipe;
}

// The bulk of the page is a "${filler:N}" placeholder that the server expands when it
// answers, so a large generated account costs little memory.
json makeContent(const std::string& title, int resourceCount, bool document, long long bytes)
{
    std::string html = "<div class=\"article\"><h1>" + xmlEscape(title) + "</h1>\r\n";
    for (int shown = 1; shown <= resourceCount; ++shown) {
        std::string url = "${url:" + std::to_string(shown) + "}";
        html += "<p>第" + std::to_string(shown) + "段。</p>\r\n";
        html += document ? "<p><a href=\"" + url + "\">附件下载</a></p>\r\n"
                         : "<p><img src=\"" + url + "\" /></p>\r\n";
    }
    // 6 is the length of "</div>", so the page comes to about bytes. For example, content_kb 2 and
    // a 300-byte head give ${filler:1742}, which fillerText may overshoot by up to a paragraph.
    long long rest = bytes - static_cast<long long>(html.size()) - 6;
    if (rest > 0) {
        html += "${filler:" + std::to_string(rest) + "}";
    }
    return html + "</div>";
}

} // namespace

json generateAccount(const std::string& recipeText)
{
    Recipe recipe = parseRecipe(recipeText);
    const long long seed = recipe["seed"];
    Random random(static_cast<std::uint64_t>(seed));
    // Text keys fall back to values built from the seed; seed 1 gives usercode UC1 and userid
    // 100001.
    auto text = [&](const char* key, const std::string& fallback) {
        auto it = recipe.texts.find(key);
        return it == recipe.texts.end() ? fallback : it->second;
    };

    json account;
    account["login"] = {
        {"name", text("login", "user" + std::to_string(seed) + "@kelvara.localhost")},
        {"password", text("password", "Pass" + std::to_string(seed))},
        {"usercode", text("usercode", "UC" + std::to_string(seed))},
        {"userid", text("userid", std::to_string(100000 + seed))}};
    account["extra_children"] = recipe["extra"];

    const int categoryCount = static_cast<int>(recipe["categories"]);
    json categories = json::array();
    for (int k = 1; k <= categoryCount; ++k) {
        // The first category is always a root. The others are a root or a child of an earlier
        // category with even odds, and the second draw happens only in the child case.
        json category = {
            {"id", std::to_string(k)},
            {"parent", k == 1 || random.below(2) == 0 ? std::string("0")
                                                      : std::to_string(1 + random.below(k - 1))},
            {"name", std::string(kWords[k % kWords.size()]) + "分类" + std::to_string(k)}};
        // Only even-numbered categories get a sortdate.
        if (k % 2 == 0) {
            category["sortdate"] = "2010-" + std::to_string(1 + k % 12) + "-" +
                                   std::to_string(1 + k % 28) + " 08:00:00";
        }
        categories.push_back(category);
    }
    account["categories"] = categories;

    const long long articleCount = recipe["articles"];
    // Documents are limited to the article count, and their indexes are spread evenly: 30 articles
    // and 3 documents give 5, 15 and 25. With 0 documents the loop never runs, so there is no
    // division by zero.
    const long long documents = std::min(recipe["documents"], articleCount);
    const long long months = recipe["months"];
    std::set<long long> documentIndexes;
    for (long long j = 0; j < documents; ++j) {
        documentIndexes.insert((2 * j + 1) * articleCount / (2 * documents));
    }
    json articles = json::array();
    long long id = 1000;
    long long pictureNumber = 0;
    for (long long i = 0; i < articleCount; ++i) {
        // Ids grow by 1 to 3 each time, so they are unique and ascending.
        id += 1 + random.below(3);
        // monthIndex runs from 0 to months-1. With 30 articles over 6 months, article i=10 gets
        // index 2, which is 2009-3.
        long long monthIndex = i * months / std::max(1LL, articleCount);
        int year = 2009 + static_cast<int>(monthIndex / 12);
        int month = static_cast<int>(monthIndex % 12) + 1;
        std::string date = std::to_string(year) + "-" + std::to_string(month) + "-" +
                           std::to_string(1 + random.below(28)) + " " +
                           twoDigits(random.below(24)) + ":" + twoDigits(random.below(60)) + ":" +
                           twoDigits(random.below(60));
        std::string title = std::string(kWords[random.below(12)]) + kWords[random.below(12)] + " " +
                            std::to_string(i + 1);
        // Indexes 3, 10, 17 and so on get entity text, and indexes 5, 16, 27 and so on get quotes,
        // so some titles contain markup characters.
        if (i % 7 == 3) {
            title += " &amp; " + std::string(kWords[random.below(12)]);
        }
        if (i % 11 == 5) {
            title += " \"引号\"";
        }
        const bool document = documentIndexes.count(i) > 0;
        // With no categories the category is "0" and no draw is made.
        json article = {
            {"id", std::to_string(id)},
            {"title", title},
            {"date", date},
            {"category", std::to_string(categoryCount > 0 ? 1 + random.below(categoryCount) : 0)},
            {"arttype", document ? "3" : "1"},
            {"abstract", "摘要：" + title}};
        json resources = json::array();
        if (document) {
            article["filename"] = "报告" + std::to_string(id) + ".pdf";
            resources.push_back({{"url", "/doc/" + std::to_string(id) + "/file.pdf"},
                                 {"kind", "pdf"},
                                 {"size", recipe["document_kb"] * 1024}});
        } else {
            for (long long n = 1; n <= recipe["pictures"]; ++n) {
                std::size_t kind = static_cast<std::size_t>((i + n) % 4);
                json resource = {{"url", "/pic/" + std::to_string(id) + "_" + std::to_string(n) +
                                             "." + kPictureExtensions[kind]},
                                 {"kind", kPictureKinds[kind]},
                                 {"size", recipe["picture_kb"] * 1024}};
                // pictureNumber runs across all articles, so the 3rd, 6th, 9th picture overall
                // gets one redirect.
                if (pictureNumber++ % 3 == 2) {
                    resource["redirects"] = 1;
                }
                resources.push_back(resource);
            }
        }
        article["content"] = makeContent(title, static_cast<int>(resources.size()), document,
                                         recipe["content_kb"] * 1024);
        article["resources"] = resources;
        articles.push_back(article);
    }
    account["articles"] = articles;

    account["essay_categories"] = json::array({{{"id", 1}, {"parent", 0}, {"name", "生活随笔"}},
                                               {{"id", 2}, {"parent", 0}, {"name", "读书心得"}},
                                               {{"id", 3}, {"parent", 1}, {"name", "旅途 见闻+"}}});
    const long long essayCount = recipe["essays"];
    json essays = json::array();
    for (long long i = 0; i < essayCount; ++i) {
        long long monthIndex = i * months / std::max(1LL, essayCount);
        long long time = epochSeconds(2009 + static_cast<int>(monthIndex / 12),
                                      static_cast<int>(monthIndex % 12) + 1, 1 + random.below(27),
                                      2 + random.below(20));
        long long essayId = 5001 + i;
        std::size_t kind = static_cast<std::size_t>(i % 2);
        // essaytime is a JSON number for even essays and the same number as text for odd ones. The
        // first picture alternates between jpeg and png; later ones follow (i + n) % 4.
        json essay = {{"id", essayId},
                      {"category", 1 + i % 3},
                      {"content", "随笔 " + std::to_string(i + 1) + "：今天" +
                                      kWords[random.below(12)] + "，100% 开心 & 快乐+1"},
                      {"essaytime", i % 2 == 0 ? json(time) : json(std::to_string(time))},
                      {"images", json::array()}};
        for (long long n = 1; n <= recipe["essay_pictures"]; ++n) {
            const std::size_t k = n == 1 ? kind : static_cast<std::size_t>((i + n) % 4);
            essay["images"].push_back({{"url", "/essay/" + std::to_string(essayId) + "_" +
                                                   std::to_string(n) + "." + kPictureExtensions[k]},
                                       {"image_host", 3},
                                       {"kind", kPictureKinds[k]},
                                       {"size", recipe["picture_kb"] * 1024}});
        }
        essays.push_back(essay);
    }
    account["essays"] = essays;

    const long long diaryCount = recipe["diaries"];
    json diaries = json::array();
    for (long long i = 0; i < diaryCount; ++i) {
        long long monthIndex = i * months / std::max(1LL, diaryCount);
        long long time = epochSeconds(2009 + static_cast<int>(monthIndex / 12),
                                      static_cast<int>(monthIndex % 12) + 1, 1 + random.below(27),
                                      2 + random.below(20));
        long long diaryId = 9001 + i;
        json images = json::array();
        const long long pictures =
            recipe["diary_pictures"] > 0 ? recipe["diary_pictures"] : (i % 4 == 3 ? 2 : 1);
        for (long long n = 1; n <= pictures; ++n) {
            std::size_t kind = static_cast<std::size_t>((i + n) % 4);
            images.push_back({{"url", "/diary/" + std::to_string(diaryId) + "_" +
                                          std::to_string(n) + "." + kPictureExtensions[kind]},
                              {"image_host", 5},
                              {"kind", kPictureKinds[kind]},
                              {"size", recipe["picture_kb"] * 1024}});
        }
        // Even diaries carry seconds as a number. Odd ones carry milliseconds as text plus a
        // random 0 to 999, so time 1230768000 and a draw of 42 give "1230768000042".
        json diary = {
            {"id", std::to_string(diaryId)},
            {"content", "日记 " + std::to_string(i + 1) + "：" + kWords[random.below(12)]},
            {"diarytime",
             i % 2 == 0 ? json(time) : json(std::to_string(time * 1000 + random.below(1000)))},
            {"images", images}};
        diaries.push_back(diary);
    }
    account["diaries"] = diaries;
    return account;
}

std::string fillerText(std::uint64_t seed, std::size_t bytes)
{
    Random random(seed);
    std::string text;
    text.reserve(bytes + 128);
    int paragraph = 0;
    // Whole paragraphs are appended until the size reaches bytes, so the text overshoots by less
    // than one paragraph, and 0 bytes gives an empty string. The same seed always gives the same
    // text.
    while (text.size() < bytes) {
        text += "<p>";
        for (int w = 0; w < 12; ++w) {
            text += kWords[random.below(static_cast<int>(kWords.size()))];
        }
        text += "，第" + std::to_string(++paragraph) + "段。</p>\r\n";
    }
    return text;
}

} // namespace kelvara::standin
