#include "fetch.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <iconv.h>
#include <stdexcept>

namespace kelvara::testsupport {

namespace {

// libcurl write callback that appends each chunk to the std::string passed as WRITEDATA. Returning
// size*count tells curl every byte was taken; any other value would abort the transfer with a
// write error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

Reply fetch(const StandIn& service, const std::string& url, const FetchOptions& options)
{
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    // Referer and User-Agent come first, then any extra headers from options, so a test can add
    // headers on top of the program's.
    if (options.programHeaders) {
        headers = curl_slist_append(
            headers, ("Referer: http://" + service.articleHost() + "/vemrosa/").c_str());
        headers = curl_slist_append(headers, "User-Agent: Kelvararidoduzazor9 vemrosa/100001");
    }
    for (const std::string& header : options.headers) {
        headers = curl_slist_append(headers, header.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    // Tests call fetch from several threads at once (silent and gate cases); without NOSIGNAL,
    // libcurl may use signals for timeouts, which is not thread-safe.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    // With a proxy the fixed credentials are always sent; otherwise the empty string turns off any
    // proxy taken from environment variables.
    if (!options.proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, "proxyuser:proxypass");
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }
    // The timing covers the whole perform, including followed redirects and any server-side delay
    // or hold.
    auto started = std::chrono::steady_clock::now();
    reply.code = curl_easy_perform(curl);
    reply.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // If no answer arrived (timeout, nothing received), the status stays 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &reply.redirects);
    char* location = nullptr;
    // Set only when the last answer was a redirect that was not followed, so a followed chain
    // leaves location empty.
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (location) {
        reply.location = location;
    }
    curl_header* retryAfter = nullptr;
    // Request index -1 selects the last answer in a redirect chain, so retryAfter reflects the
    // final response.
    if (curl_easy_header(curl, "Retry-After", 0, CURLH_HEADER, -1, &retryAfter) == CURLHE_OK) {
        reply.retryAfter = retryAfter->value;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// GB18030 covers GB2312 and GBK, so one converter handles the service's bytes. Four output bytes
// per input byte plus slack is enough, since a character of up to four input bytes never needs
// more than four UTF-8 bytes. The whole input goes through a single iconv call.
std::string gbkToUtf8(const std::string& gbk)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    std::string out(gbk.size() * 4 + 4, '\0');
    // iconv takes a non-const char**, so a private copy of the input is made.
    std::string in = gbk;
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) {
        throw std::runtime_error("not GB18030 text");
    }
    // Trims the buffer to the bytes actually written.
    out.resize(out.size() - outLeft);
    return out;
}

// Only CR immediately followed by LF is dropped; a lone CR is kept. The gb2312 declaration is
// prepended so libxml2 decodes the bytes as GB2312. Whitespace text between elements also appears
// as children. Each field stores its full text content and how many child nodes it has.
std::vector<XmlChild> readServiceXml(const std::string& body)
{
    std::string text;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
            ++i;
            continue;
        }
        text.push_back(body[i]);
    }
    text = "<?xml version=\"1.0\" encoding=\"gb2312\"?>" + text;
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        throw std::runtime_error("the answer does not parse as XML");
    }
    std::vector<XmlChild> children;
    for (xmlNodePtr node = xmlDocGetRootElement(doc)->children; node; node = node->next) {
        XmlChild child;
        child.name = node->name ? reinterpret_cast<const char*>(node->name) : "";
        for (xmlNodePtr field = node->children; field; field = field->next) {
            xmlChar* content = xmlNodeGetContent(field);
            child.fields.emplace_back(content ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
            int count = 0;
            for (xmlNodePtr inner = field->children; inner; inner = inner->next) {
                ++count;
            }
            child.fieldNodeCounts.push_back(count);
        }
        children.push_back(std::move(child));
    }
    xmlFreeDoc(doc);
    return children;
}

// The date range and GetNumber=25 are fixed. key names the start parameter (StartSN by default),
// and userCode is inserted as given.
std::string listUrl(const StandIn& service, const std::string& userCode, const std::string& start,
                    const std::string& key)
{
    return "http://" + service.articleHost() +
           "/downloadtools/getDownloadListNew2.aspx?usercode=" + userCode +
           "&StartDate=2000-1-1&EndDate=2020-7-3&" + key + "=" + start +
           "&GetNumber=25&Encoding=gb2312";
}

std::string contentUrl(const StandIn& service, const std::string& userCode, const std::string& id)
{
    return "http://" + service.articleHost() +
           "/downloadtools/getDownloadArtNew.aspx?ArticleID=" + id + "&usercode=" + userCode +
           "&Encoding=gb2312";
}

} // namespace kelvara::testsupport
