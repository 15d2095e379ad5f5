/*
 * Answers the client's login, category, article-list and article-content requests from in-memory
 * accounts, building XML by hand and sending it as GBK. kindOf sorts a request path, and for two
 * paths its op parameter, into a kind name. malformed gives a truncated body for a kind. Accounts
 * are found by the usercode parameter through byUserCode, and an unknown code yields an empty but
 * well-formed answer rather than an error. The constructor indexes every article, essay and diary
 * resource by path, holding pointers into m_accounts, so those vectors must not be resized or
 * reassigned afterwards.
 */
#include "service.h"

#include "generator.h"
#include "text_codec.h"

#include <algorithm>

namespace kelvara::standin {

using nlohmann::json;

namespace {

Answer xmlAnswer(const std::string& utf8)
{
    // Every XML answer passes through here, so callers build their text in UTF-8 and the status is
    // always 200.
    return {200, utf8ToGbk(utf8), kXmlType};
}

std::string param(const Params& params, const std::string& key)
{
    // A missing key reads as an empty string, so absent and empty look alike; list checks
    // params.count where that difference matters.
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

bool parseNumber(const std::string& text, unsigned long long& value)
{
    // Only plain decimal digits pass, so signs, spaces and the empty string are refused before
    // stoull, which would accept leading whitespace or a '-'.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // stoull throws out_of_range for a value beyond unsigned long long, such as a 30-digit
    // StartSN; that becomes false rather than escaping.
    try {
        value = std::stoull(text);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::string element(const std::string& name, const std::string& inner)
{
    // Neither the name nor inner is escaped here, so callers escape values themselves.
    return "<" + name + ">" + inner + "</" + name + ">";
}

std::string categoryElement(const Category& category)
{
    // A raw category replaces the whole element verbatim, with no escaping.
    if (category.raw) {
        return *category.raw;
    }
    std::string inner =
        element("id", xmlEscape(category.id)) + element("parentid", xmlEscape(category.parent)) +
        element("name", xmlEscape(category.name)) + element("level", xmlEscape(category.fourth));
    if (category.sortDate) {
        inner += element("sortdate", xmlEscape(*category.sortDate));
    }
    return element(category.element, inner);
}

std::string articleElement(const Article& article)
{
    if (article.raw) {
        return *article.raw;
    }
    // An explicit titleCdata wins; otherwise hasMarkup on the title sets the cdata flag passed to
    // xmlText. An empty title gives an empty title element.
    bool cdata = article.titleCdata.value_or(hasMarkup(article.title));
    std::string inner =
        element("id", xmlEscape(article.id)) +
        element("title", article.title.empty() ? std::string() : xmlText(article.title, cdata)) +
        element("date", xmlEscape(article.date)) +
        element("categoryid", xmlEscape(article.category));
    if (article.artType) {
        inner += element("arttype", xmlEscape(*article.artType));
    }
    return element(article.element, inner);
}

// "${filler:N}" becomes N bytes (or a little more) of Chinese paragraphs.
std::string expandFiller(std::string text, std::uint64_t seed)
{
    const std::string open = "${filler:";
    std::size_t at;
    // Each pass searches from the start again. The loop stops at the first placeholder without a
    // closing brace or with a non-numeric count, leaving it and any later ones as literal text.
    while ((at = text.find(open)) != std::string::npos) {
        std::size_t close = text.find('}', at);
        if (close == std::string::npos) {
            break;
        }
        std::string count = text.substr(at + open.size(), close - at - open.size());
        unsigned long long bytes = 0;
        if (!parseNumber(count, bytes)) {
            break;
        }
        // The size is capped at 64 << 20 = 67108864 bytes.
        text.replace(at, close - at + 1, fillerText(seed, std::min(bytes, 64ULL << 20)));
    }
    return text;
}

} // namespace

Service::Service(std::vector<Account> accounts, Hosts hosts)
    : m_accounts(std::move(accounts)), m_hosts(hosts)
{
    for (const Account& account : m_accounts) {
        for (const Article& article : account.articles) {
            for (const Resource& resource : article.resources) {
                m_resources.emplace(resource.path, &resource);
            }
        }
        for (const Essay& essay : account.essays) {
            for (const Resource& resource : essay.images) {
                m_resources.emplace(resource.path, &resource);
            }
        }
        for (const Diary& diary : account.diaries) {
            for (const Resource& resource : diary.images) {
                m_resources.emplace(resource.path, &resource);
            }
        }
    }
}

std::string Service::kindOf(const std::string& path, const Params& params)
{
    // Article endpoints are found by path alone; essay and diary requests share one path each and
    // are told apart by op.
    static const std::map<std::string, std::string> articlePaths = {
        {"/downloadtools/getDownloadListNew.aspx", "login"},
        {"/downloadtools/getUserCategoryNew2.aspx", "categories"},
        {"/downloadtools/getDownloadListNew2.aspx", "list"},
        {"/downloadtools/getDownloadArtNew.aspx", "content"}};
    if (auto it = articlePaths.find(path); it != articlePaths.end()) {
        return it->second;
    }
    std::string op = param(params, "op");
    if (path == "/downloadtools/essay.ashx") {
        // An unknown op gives "other". Any path not listed, including resource files, falls
        // through to "resource".
        return op == "synccategorynessay" ? "essay_categories"
               : op == "getmyessaylist"   ? "essay_list"
                                          : "other";
    }
    if (path == "/downloadtools/diary.ashx") {
        return op == "getmydiarylist"       ? "diary_list"
               : op == "getdetialbydialyid" ? "diary_details"
                                            : "other";
    }
    return "resource";
}

Answer Service::malformed(const std::string& kind)
{
    // Each body stops mid-document, leaving tags or JSON arrays unclosed, while the status stays
    // 200. essay_list, diary_list, diary_details and any other kind share the last JSON body.
    if (kind == "login") {
        return {200, "<root><status>1</status><userCode>", kXmlType};
    }
    if (kind == "categories") {
        return {200, "<categories><category><id>1</id>", kXmlType};
    }
    if (kind == "list") {
        return {200, "<articles><article><id>1</id>", kXmlType};
    }
    if (kind == "content") {
        return {200, "stand-in: a content answer without any tag", kXmlType};
    }
    if (kind == "resource") {
        return {200, "ZZ", "application/octet-stream"};
    }
    if (kind == "essay_categories") {
        return {200, "{\"Items\":[", kJsonType};
    }
    return {200, "{\"status\":\"1\",\"items\":[", kJsonType};
}

const Account* Service::byUserCode(const std::string& userCode) const
{
    // The first account with this userCode wins; later accounts with the same code are never
    // reached.
    for (const Account& account : m_accounts) {
        if (account.login.userCode == userCode) {
            return &account;
        }
    }
    return nullptr;
}

Answer Service::login(const Params& params) const
{
    const std::string name = param(params, "LoginName");
    const std::string pwd = param(params, "Pwd");
    for (const Account& account : m_accounts) {
        if (account.login.name != name) {
            continue;
        }
        // Only ASCII A to Z are lowered, and the hash is taken over the GBK bytes. For example,
        // password "Pass1" is accepted as md5Hex of "pass1".
        std::string lowered = account.login.password;
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        // The plain password is compared without lowering, and only when the account allows it. A
        // name that matches with a wrong password keeps the scan going over later accounts.
        bool accepted = pwd == md5Hex(utf8ToGbk(lowered)) ||
                        (account.login.plainPasswordAccepted && pwd == account.login.password);
        if (accepted) {
            // The client cuts the values out of the text, so they go in unescaped.
            return xmlAnswer("<root>\r\n<status>1</status>\r\n<userCode>" + account.login.userCode +
                             "</userCode>\r\n<userid>" + account.login.userId +
                             "</userid>\r\n</root>");
        }
    }
    // Failure is still HTTP 200 and is signalled only by status 0.
    return xmlAnswer("<root>\r\n<status>0</status>\r\n</root>");
}

Answer Service::categories(const Params& params) const
{
    std::string xml = "<categories>\r\n";
    if (const Account* account = byUserCode(param(params, "usercode"))) {
        for (const Category& category : account->categories) {
            xml += categoryElement(category) + "\r\n";
        }
    }
    return xmlAnswer(xml + "</categories>");
}

Answer Service::list(const Params& params) const
{
    // StartSN takes precedence when present, even if empty. With neither spelling, the empty
    // string fails parseNumber and the answer is 400.
    std::string start =
        params.count("StartSN") ? param(params, "StartSN") : param(params, "startsn");
    unsigned long long startSn = 0;
    if (!parseNumber(start, startSn)) {
        return {400, "stand-in: StartSN must be a number", "text/plain"};
    }
    unsigned long long getNumber = 25;
    if (params.count("GetNumber") && !parseNumber(param(params, "GetNumber"), getNumber)) {
        return {400, "stand-in: GetNumber must be a number", "text/plain"};
    }
    // GetNumber defaults to 25 and is capped at 1000. GetNumber=0 lists no articles but still adds
    // the extras.
    getNumber = std::min(getNumber, 1000ULL);

    std::string xml = "<articles>\r\n";
    const Account* account = byUserCode(param(params, "usercode"));
    if (account) {
        // upper_bound needs articles sorted by ascending sn and finds the first sn greater than
        // StartSN. For sns 1, 5, 9 and StartSN=5 the page begins at 9.
        auto first = std::upper_bound(
            account->articles.begin(), account->articles.end(), startSn,
            [](unsigned long long sn, const Article& article) { return sn < article.sn; });
        std::size_t count = 0;
        for (auto it = first; it != account->articles.end() && count < getNumber; ++it, ++count) {
            xml += articleElement(*it) + "\r\n";
        }
        // Raw extras replace the generated ones entirely and are added verbatim.
        if (account->extraRaw) {
            for (const std::string& raw : *account->extraRaw) {
                xml += raw + "\r\n";
            }
        } else {
            // With extraCount 3 this adds <count>n</count>, where n is the number of articles on
            // this page, then <status>1</status> and <extra3/>. Later indexes give <extra4/> and
            // so on.
            for (int i = 0; i < account->extraCount; ++i) {
                xml += i == 0   ? element("count", std::to_string(count))
                       : i == 1 ? element("status", "1")
                                : "<extra" + std::to_string(i + 1) + "/>";
                xml += "\r\n";
            }
        }
    }
    return xmlAnswer(xml + "</articles>");
}

std::string Service::articleContent(const Article& article) const
{
    // Placeholders count from 1, so ${url:2} becomes resources[1].location. Filler is seeded by
    // the fnv1a hash of the id, so an article's filler is identical on every request.
    auto withUrls = [&](std::string text) {
        for (std::size_t i = 0; i < article.resources.size(); ++i) {
            replaceAll(text, "${url:" + std::to_string(i + 1) + "}", article.resources[i].location);
        }
        return expandFiller(std::move(text), fnv1a(article.id));
    };
    // rawContent is the whole answer after substitution, skipping the framing below.
    if (article.rawContent) {
        return withUrls(*article.rawContent);
    }
    std::string block;
    if (article.docImageRaw) {
        block = *article.docImageRaw;
    } else {
        // Without docImageRaw, DocImage holds one unescaped Srcdoc per resource location.
        for (const Resource& resource : article.resources) {
            block += "<Srcdoc>" + resource.location + "</Srcdoc>";
        }
    }
    std::string html;
    if (article.content) {
        html = withUrls(*article.content);
    } else {
        // Without content, the page is built from the escaped title and one img per resource.
        html = "<div>" + xmlEscape(article.title) + "</div>";
        for (const Resource& resource : article.resources) {
            html += "<p><img src=\"" + resource.location + "\" /></p>";
        }
    }
    // The answer ends inside ArticleContent with no closing tag. abstract and fileName go in
    // unescaped, and DocCount falls back to the resource count, for example "3" for three
    // resources.
    return "<Abstract>" + article.abstract + "</Abstract>\r\n<DocImage>" + block +
           "</DocImage>\r\n<FileName>" + article.fileName + "</FileName>\r\n<DocCount>" +
           article.docCount.value_or(std::to_string(article.resources.size())) +
           "</DocCount>\r\n<ArticleContent>" + html;
}

Answer Service::content(const Params& params) const
{
    const Account* account = byUserCode(param(params, "usercode"));
    const std::string id = param(params, "ArticleID");
    if (account) {
        for (const Article& article : account->articles) {
            if (article.id == id) {
                return xmlAnswer(articleContent(article));
            }
        }
    }
    // Both an unknown usercode and an unknown ArticleID give this answer.
    return xmlAnswer("<status>0</status>");
}

json Service::describe() const
{
    json out = json::array();
    for (const Account& account : m_accounts) {
        // Loaded accounts report their stored source. Generated ones are regenerated from their
        // recipe and passed through resolvePlaceholders and loadAccount with m_hosts again.
        if (account.generatorRecipe.empty()) {
            out.push_back(account.source);
            continue;
        }
        json generated = generateAccount(account.generatorRecipe);
        resolvePlaceholders(generated, m_hosts);
        out.push_back(loadAccount(std::move(generated), m_hosts).source);
    }
    return out;
}

} // namespace kelvara::standin
