#include "account.h"

#include "picture.h"
#include "text_codec.h"

#include <algorithm>
#include <stdexcept>

namespace kelvara::standin {

using nlohmann::json;

namespace {

// Advances the caller's state by a fixed step and mixes it into 64 bits; Body::make calls it
// repeatedly from one seed and uses each result as eight filler bytes.
std::uint64_t splitMix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Every loading error goes through here, so messages read "where: what", for example "login:
// \"name\" and \"usercode\" are required".
[[noreturn]] void bad(const std::string& where, const std::string& what)
{
    throw std::runtime_error(where + ": " + what);
}

// A missing or null member gives the fallback; strings and numbers are both accepted, a number
// turned into its digits by jsonText, so "id": 5 and "id": "5" read alike, while booleans, arrays
// and objects throw.
std::string textMember(const json& object, const char* name, const std::string& fallback,
                       const std::string& where)
{
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    if (!it->is_string() && !it->is_number()) {
        bad(where, std::string("\"") + name + "\" must be a string or a number");
    }
    return jsonText(*it);
}

// Unlike textMember, this tells an absent or null member (nullopt) apart from an empty string.
std::optional<std::string> optionalText(const json& object, const char* name,
                                        const std::string& where)
{
    if (!object.contains(name) || object.at(name).is_null()) {
        return std::nullopt;
    }
    return textMember(object, name, "", where);
}

// Only JSON integers pass: "5", 5.0 and null all throw, so unlike textMember a null member is an
// error rather than the fallback.
int intMember(const json& object, const char* name, int fallback, const std::string& where)
{
    auto it = object.find(name);
    if (it == object.end()) {
        return fallback;
    }
    if (!it->is_number_integer()) {
        bad(where, std::string("\"") + name + "\" must be an integer");
    }
    return it->get<int>();
}

Resource loadResource(json& object, const Hosts& hosts, const std::string& where)
{
    if (!object.is_object()) {
        bad(where, "a resource must be an object");
    }
    Resource resource;
    std::string url = textMember(object, "url", "", where);
    if (url.empty()) {
        bad(where, "a resource needs \"url\"");
    }
    std::string fetchUrl;
    // front() is safe here because an empty url was rejected just above.
    if (url.front() == '/') {
        resource.path = url;
        fetchUrl = "http://" + hosts.files() + url;
    } else if (url.rfind("http://", 0) == 0) {
        std::size_t slash = url.find('/', 7);
        resource.path = slash == std::string::npos ? "/" : url.substr(slash);
        fetchUrl = url;
    } else {
        bad(where, "\"url\" must be a path or an http:// URL");
    }
    // The served path drops the query, while fetchUrl and thus the location keep it.
    resource.path = resource.path.substr(0, resource.path.find('?'));
    if (object.contains("image_host")) {
        std::string digit = textMember(object, "image_host", "", where);
        if (url.front() != '/') {
            bad(where, "\"image_host\" needs a path as \"url\"");
        }
        resource.hostName = "userimage" + digit + ".kelvara.localhost";
        resource.location = "http://" + hosts.image() + url + "?domain=" + digit + "&x=1";
    } else {
        resource.location = fetchUrl;
    }
    // An explicit location overrides both the derived fetch URL and the image-host form.
    if (auto location = optionalText(object, "location", where)) {
        resource.location = *location;
    }
    resource.body.kind = textMember(object, "kind", "jpeg", where);
    // Each kind here has a branch in Body::make; "text" has no leading magic and gets repeated
    // lines instead of random filler.
    static const std::vector<std::string> kinds = {"jpeg",    "png",   "gif",      "bmp", "pdf",
                                                   "unknown", "empty", "one-byte", "text"};
    if (std::find(kinds.begin(), kinds.end(), resource.body.kind) == kinds.end()) {
        bad(where, "unknown resource kind \"" + resource.body.kind + "\"");
    }
    resource.body.size = static_cast<std::size_t>(intMember(object, "size", 1024, where));
    // Exact bytes make Body::make ignore kind and size.
    if (auto encoded = optionalText(object, "base64", where)) {
        resource.body.bytes = base64Decode(*encoded);
    }
    // The seed comes from the path, so a resource's filler does not depend on where it sits in the
    // account.
    resource.body.seed = fnv1a(resource.path);
    resource.redirects = intMember(object, "redirects", 0, where);
    resource.status = intMember(object, "status", 200, where);
    if (resource.redirects < 0 || resource.redirects > 50) {
        bad(where, "\"redirects\" must be between 0 and 50");
    }
    // Written back so the stored source shows the location the answers will contain, including an
    // image-host one.
    object["location"] = resource.location;
    return resource;
}

// An absent member gives an empty list; each element's index is added to where, so errors name the
// exact entry.
std::vector<Resource> loadResources(json& object, const char* name, const Hosts& hosts,
                                    const std::string& where)
{
    std::vector<Resource> resources;
    if (!object.contains(name)) {
        return resources;
    }
    json& list = object[name];
    if (!list.is_array()) {
        bad(where, std::string("\"") + name + "\" must be an array");
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        resources.push_back(
            loadResource(list[i], hosts, where + "." + name + "[" + std::to_string(i) + "]"));
    }
    return resources;
}

// A missing member is inserted as an empty array, so the caller's loop runs zero times and the
// stored source gains the member; the error message uses the member name as its place.
json& arrayMember(json& object, const char* name)
{
    if (!object.contains(name)) {
        object[name] = json::array();
    }
    if (!object[name].is_array()) {
        bad(name, "must be an array");
    }
    return object[name];
}

// The id may be empty only when raw text is given.
Category loadCategory(const json& object, const std::string& where)
{
    Category category;
    category.raw = optionalText(object, "raw", where);
    category.id = textMember(object, "id", "", where);
    if (category.id.empty() && !category.raw) {
        bad(where, "a category needs \"id\"");
    }
    category.parent = textMember(object, "parent", "0", where);
    category.name = textMember(object, "name", "", where);
    category.fourth = textMember(object, "fourth", "0", where);
    category.sortDate = optionalText(object, "sortdate", where);
    category.element = textMember(object, "element", "category", where);
    return category;
}

// sn orders the articles; without "sn" it is the whole id read as a number, so "123" gives 123,
// while "12a" throws because only two of three characters were used, and a non-numeric id throws
// from stoull.
Article loadArticle(json& object, const Hosts& hosts, const std::string& where)
{
    Article article;
    if (!object.contains("id")) {
        bad(where, "an article needs \"id\"");
    }
    article.id = textMember(object, "id", "", where);
    if (object.contains("sn")) {
        article.sn = static_cast<std::uint64_t>(object.at("sn").get<long long>());
    } else {
        try {
            std::size_t used = 0;
            article.sn = std::stoull(article.id, &used);
            if (used != article.id.size()) {
                throw std::invalid_argument("not a number");
            }
        } catch (const std::exception&) {
            bad(where, "an article whose id is not a number needs \"sn\"");
        }
    }
    article.title = textMember(object, "title", "", where);
    if (object.contains("title_cdata")) {
        article.titleCdata = object.at("title_cdata").get<bool>();
    }
    // Falls back to the default date already in the struct.
    article.date = textMember(object, "date", article.date, where);
    article.category = textMember(object, "category", "1", where);
    article.artType = optionalText(object, "arttype", where);
    article.element = textMember(object, "element", "article", where);
    article.raw = optionalText(object, "raw", where);
    article.abstract = textMember(object, "abstract", "", where);
    article.fileName = textMember(object, "filename", "", where);
    article.docCount = optionalText(object, "doccount", where);
    article.resources = loadResources(object, "resources", hosts, where);
    article.docImageRaw = optionalText(object, "docimage_raw", where);
    article.content = optionalText(object, "content", where);
    article.rawContent = optionalText(object, "raw_content", where);
    return article;
}

} // namespace

std::string Hosts::resolve(std::string text) const
{
    if (text.find("${") == std::string::npos) {
        return text;
    }
    replaceAll(text, "${PORT}", std::to_string(port));
    replaceAll(text, "${WWW}", www());
    replaceAll(text, "${API}", api());
    replaceAll(text, "${IMAGE}", image());
    replaceAll(text, "${FILES}", files());
    replaceAll(text, "${DOMAIN}", domain());
    return text;
}

// Order of precedence: exact bytes, then the "empty" and "one-byte" kinds, then a kind's leading
// bytes, replaced by a small picture when one fits in size, then filler up to size.
std::string Body::make() const
{
    if (bytes) {
        return *bytes;
    }
    std::string magic;
    if (kind == "empty") {
        return {};
    }
    if (kind == "one-byte") {
        return std::string(1, '\xFF');
    }
    if (kind == "jpeg") {
        magic = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    } else if (kind == "png") {
        magic = "\x89PNG\r\n\x1A\n";
    } else if (kind == "gif") {
        magic = "GIF89a";
    } else if (kind == "bmp") {
        magic = "BM";
    } else if (kind == "pdf") {
        magic = "%PDF-1.4\n";
    } else if (kind == "unknown") {
        magic = "ZZ";
    }
    // A size below the magic's length truncates it, so size 2 keeps only its first two bytes.
    std::string out = magic.substr(0, std::min(magic.size(), size));
    // A real picture where it fits, so that viewers show something; filler follows.
    if (std::string picture = smallPicture(kind, seed, size);
        !picture.empty() && picture.size() <= size) {
        out = std::move(picture);
    }
    out.reserve(size);
    std::uint64_t state = seed;
    // The line is repeated and the last copy cut; with size 40 and an empty start, one 28-byte
    // line is followed by its first 12 bytes.
    if (kind == "text") {
        static const std::string line = "stand-in document text line\n";
        while (out.size() < size) {
            out += line.substr(0, size - out.size());
        }
        return out;
    }
    // Other kinds fill with splitMix output, low byte first, stopping partway through a word once
    // size is reached.
    while (out.size() < size) {
        std::uint64_t r = splitMix(state);
        for (int i = 0; i < 8 && out.size() < size; ++i) {
            out.push_back(static_cast<char>((r >> (8 * i)) & 0xFF));
        }
    }
    return out;
}

std::string Diary::idText() const
{
    return jsonText(id);
}

// Null reads as empty; numbers, booleans, arrays and objects read as their JSON text.
std::string jsonText(const json& value)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return "";
    }
    return value.dump();
}

// Recurses through arrays and objects; only string values change, object keys are left as they
// are.
void resolvePlaceholders(json& value, const Hosts& hosts)
{
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        if (text.find("${") != std::string::npos) {
            text = hosts.resolve(std::move(text));
        }
    } else if (value.is_array() || value.is_object()) {
        for (auto& item : value) {
            resolvePlaceholders(item, hosts);
        }
    }
}

// Takes the object by value so it can be stored as source at the end; the login's name and
// usercode are required, password and userid may be empty.
Account loadAccount(json object, const Hosts& hosts)
{
    if (!object.is_object()) {
        bad("account", "must be a JSON object");
    }
    Account account;
    json login = object.value("login", json::object());
    account.login.name = textMember(login, "name", "", "login");
    account.login.password = textMember(login, "password", "", "login");
    account.login.userCode = textMember(login, "usercode", "", "login");
    account.login.userId = textMember(login, "userid", "", "login");
    if (account.login.name.empty() || account.login.userCode.empty()) {
        bad("login", "\"name\" and \"usercode\" are required");
    }

    // An array of strings becomes extraRaw; anything else must convert to an int and replaces the
    // default count.
    if (object.contains("extra_children")) {
        const json& extra = object.at("extra_children");
        if (extra.is_array()) {
            account.extraRaw = extra.get<std::vector<std::string>>();
        } else {
            account.extraCount = extra.get<int>();
        }
    }

    json& categories = arrayMember(object, "categories");
    for (std::size_t i = 0; i < categories.size(); ++i) {
        account.categories.push_back(
            loadCategory(categories[i], "categories[" + std::to_string(i) + "]"));
    }

    json& articles = arrayMember(object, "articles");
    for (std::size_t i = 0; i < articles.size(); ++i) {
        account.articles.push_back(
            loadArticle(articles[i], hosts, "articles[" + std::to_string(i) + "]"));
    }
    // Stable, so articles with equal sn keep their order in the file.
    std::stable_sort(account.articles.begin(), account.articles.end(),
                     [](const Article& a, const Article& b) { return a.sn < b.sn; });

    json& essayCategories = arrayMember(object, "essay_categories");
    for (std::size_t i = 0; i < essayCategories.size(); ++i) {
        const json& item = essayCategories[i];
        std::string where = "essay_categories[" + std::to_string(i) + "]";
        EssayCategory category;
        category.id = item.value("id", json(""));
        category.parent = item.value("parent", json("0"));
        category.name = textMember(item, "name", "", where);
        category.nameRaw = optionalText(item, "name_raw", where);
        if (item.contains("raw")) {
            category.raw = item.at("raw");
        }
        account.essayCategories.push_back(std::move(category));
    }

    // Essays without "page" are paged by their own running count: with 10 per page, the first ten
    // such essays go on page 1 and the eleventh on page 2; an essay with an explicit page does not
    // advance the count.
    int perPage = intMember(object, "essays_per_page", 10, "account");
    if (perPage < 1) {
        bad("account", "\"essays_per_page\" must be at least 1");
    }
    json& essays = arrayMember(object, "essays");
    int unpaged = 0;
    for (std::size_t i = 0; i < essays.size(); ++i) {
        json& item = essays[i];
        std::string where = "essays[" + std::to_string(i) + "]";
        Essay essay;
        essay.id = item.value("id", json(""));
        essay.category = item.value("category", json("1"));
        essay.time = item.value("essaytime", json(1496224800));
        essay.content = textMember(item, "content", "", where);
        essay.contentRaw = optionalText(item, "content_raw", where);
        if (item.contains("page")) {
            essay.page = item.at("page").get<int>();
        } else {
            essay.page = unpaged++ / perPage + 1;
        }
        essay.images = loadResources(item, "images", hosts, where);
        if (item.contains("raw")) {
            essay.raw = item.at("raw");
        }
        // essayPages ends as the highest page of any essay, or 0 with no essays.
        account.essayPages = std::max(account.essayPages, essay.page);
        account.essays.push_back(std::move(essay));
    }
    // Kept as given, so a null here is stored and differs from an absent member.
    if (object.contains("essaynum")) {
        account.essayNum = object.at("essaynum");
    }

    json& diaries = arrayMember(object, "diaries");
    for (std::size_t i = 0; i < diaries.size(); ++i) {
        json& item = diaries[i];
        std::string where = "diaries[" + std::to_string(i) + "]";
        Diary diary;
        diary.id = item.value("id", json(""));
        diary.time = item.value("diarytime", json(1496224800));
        diary.content = textMember(item, "content", "", where);
        diary.contentRaw = optionalText(item, "content_raw", where);
        diary.images = loadResources(item, "images", hosts, where);
        if (item.contains("raw")) {
            diary.raw = item.at("raw");
        }
        if (item.contains("details_raw")) {
            diary.detailsRaw = item.at("details_raw");
        }
        account.diaries.push_back(std::move(diary));
    }
    account.source = std::move(object);
    return account;
}

// Built directly rather than through loadAccount; it is the one account here whose login accepts
// the plain password, and its source holds only the login.
Account proxyTestAccount()
{
    Account account;
    account.login = {kProxyTestLogin, kProxyTestPassword, "proxytest", "99999", true};
    account.source = {{"login",
                       {{"name", kProxyTestLogin},
                        {"password", kProxyTestPassword},
                        {"usercode", "proxytest"},
                        {"userid", "99999"}}}};
    return account;
}

} // namespace kelvara::standin
