/*
 * Builds the article service's request URLs and slices its tagged answers by plain text search.
 * Positions are 1-based with 0 for absent, through positionOf() and fromPosition(), and tagSlice()
 * turns such a pair of positions into the text between two tags. readContentDocument() applies it
 * to each part of a content answer, and takeResourceUrl() takes Srcdoc entries off a resource
 * block one at a time, shrinking it each time.
 */
#include "service/article_docs.h"

#include "service/http_client.h"
#include "service/xml_answer.h"
#include "text/helpers.h"

namespace kelvara::service {

namespace {

constexpr std::string_view kContentTag = "<ArticleContent>";
constexpr std::string_view kSrcdocOpen = "<Srcdoc>";
constexpr std::string_view kSrcdocClose = "</Srcdoc>";

// 1-based position of the first occurrence, 0 when absent.
long long positionOf(std::string_view text, std::string_view tag)
{
    const auto found = text.find(tag);
    return found == std::string_view::npos ? 0 : static_cast<long long>(found) + 1;
}

// The text from 1-based position `start` on ("" beyond the end).
std::string_view fromPosition(std::string_view text, long long start)
{
    // A start below 1, such as the 0 for an absent tag, reads from the first character.
    const auto index = static_cast<std::size_t>(start < 1 ? 0 : start - 1);
    return index >= text.size() ? std::string_view() : text.substr(index);
}

std::string articleBase(const Config& config)
{
    // Every article URL starts here: plain HTTP to the configured article host.
    return "http://" + config.articleHost + "/downloadtools/";
}

// The service lists what was saved within the range; it ends today, or a service that
// honours it would hide every newer article.
std::string dateRange()
{
    return "&StartDate=2000-1-1&EndDate=" + text::LocalDateText();
}

} // namespace

std::string categoryListUrl(const Config& config, const std::string& userCode)
{
    return articleBase(config) + "getUserCategoryNew2.aspx?usercode=" + UrlEncode(userCode) +
           "&Encoding=gb2312";
}

std::string articleListUrl(const Config& config, const std::string& userCode,
                           const std::string& startValue, bool lowerCaseKey)
{
    // The start value goes in unencoded, and every page asks for 25 entries.
    return articleBase(config) + "getDownloadListNew2.aspx?usercode=" + UrlEncode(userCode) +
           dateRange() + "&" + (lowerCaseKey ? "startsn=" : "StartSN=") + startValue +
           "&GetNumber=25&Encoding=gb2312";
}

std::string articleContentUrl(const Config& config, const std::string& articleId,
                              const std::string& userCode)
{
    return articleBase(config) + "getDownloadArtNew.aspx?ArticleID=" + articleId +
           "&usercode=" + UrlEncode(userCode) + "&Encoding=gb2312";
}

std::string loginCheckUrl(const Config& config, const std::string& loginNameField,
                          const std::string& password)
{
    // Neither the name nor the password is encoded here; callers pass them ready for the query.
    return articleBase(config) + "getDownloadListNew.aspx?LoginName=" + loginNameField +
           "&Pwd=" + password + dateRange() + "&StartSN=0&GetNumber=1&Encoding=gb2312";
}

std::string tagSlice(std::string_view text, std::string_view open, std::string_view close)
{
    // Both tags are searched from the start of the text independently, so a close tag before the
    // open tag is taken as found.
    const long long p = positionOf(text, open);
    const long long q = positionOf(text, close);
    const auto openLength = static_cast<long long>(open.size());
    // With "<a>xy</a>": p = 1, q = 6, length 3, count = 6 - 1 - 3 = 2, so "xy" is returned; an
    // absent close gives q = 0 and a negative count.
    const long long count = q - p - openLength;
    if (count <= 0) {
        return {};
    }
    // The 1-based position p + length is the first character after the open tag.
    const std::string_view rest = fromPosition(text, p + openLength);
    return std::string(rest.substr(0, static_cast<std::size_t>(count)));
}

ContentDocument readContentDocument(std::string_view answer)
{
    ContentDocument document;
    // Each part is searched in the whole answer independently of the others.
    document.abstract = tagSlice(answer, "<Abstract>", "</Abstract>");
    // The content runs to the end of the answer, so any tags after it stay in the content.
    document.content =
        std::string(fromPosition(answer, positionOf(answer, kContentTag) + kContentTag.size()));
    document.resourceBlock = tagSlice(answer, "<DocImage>", "</DocImage>");
    document.documentFileName = tagSlice(answer, "<FileName>", "</FileName>");
    document.resourceCountText = removeCrLf(tagSlice(answer, "<DocCount>", "</DocCount>"));
    return document;
}

std::optional<std::string> takeResourceUrl(std::string& block)
{
    // Checked first, so a block with no entry is left unchanged and the caller's loop ends.
    if (block.find(kSrcdocOpen) == std::string::npos) {
        return std::nullopt;
    }
    std::string url = tagSlice(block, kSrcdocOpen, kSrcdocClose);
    // Always cuts at least 8 characters, so a block with a broken entry still shrinks.
    const long long q = positionOf(block, kSrcdocClose);
    // With the close tag at 1-based position q, q + 9 is the first character after it; with no
    // close tag, q = 0 and the block loses its first 8 characters.
    block = std::string(fromPosition(block, q + static_cast<long long>(kSrcdocClose.size())));
    return url;
}

} // namespace kelvara::service
