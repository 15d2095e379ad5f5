/*
 * Parses an article service answer into a libxml2 document and gives index access to the root
 * element's child nodes. parse() prepends the declaration, reads the text with a scoped error
 * handler that keeps the first error for the exception text, and stores the root's children in
 * Impl. childCount, childName and field then work only on those stored pointers, which live as
 * long as the document Impl owns.
 */
#include "service/xml_answer.h"

#include <limits>
#include <vector>

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "text/error.h"

namespace kelvara::service {

namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="gb2312"?>)";

void initLibxmlOnce()
{
    // A function-local static set by a lambda runs once, even when threads call parse() at the
    // same moment. The alias has to be in place before the first read so that the declared
    // encoding reaches the GB18030 decoder.
    static const bool initialised = [] {
        xmlInitParser();
        // GBK bytes beyond GB2312 occur in real answers; GB18030 decodes them all.
        xmlAddEncodingAlias("GB18030", "GB2312");
        return true;
    }();
    (void)initialised;
}

// Collects the first error of a parse instead of letting libxml2 print to stderr.
struct ErrorCollector {
    std::string message;
    int line = 0;

    static void collect(void* self, xmlErrorPtr error)
    {
        auto* collector = static_cast<ErrorCollector*>(self);
        // Only the first error of level XML_ERR_ERROR or above is kept. Warnings and later errors,
        // which often follow from the first, are dropped.
        if (error == nullptr || !collector->message.empty() || error->level < XML_ERR_ERROR) {
            return;
        }
        std::string text = error->message != nullptr ? error->message : "unknown error";
        // Trailing newlines and blanks are trimmed so that " (line N)" can follow on the same
        // line. A message that is all blanks falls back to "unknown error".
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        collector->message = text.empty() ? "unknown error" : text;
        collector->line = error->line;
    }
};

// Routes this thread's libxml2 errors to a collector for the life of the object.
class ScopedErrorHandler {
public:
    // The previous handler and its context are saved so that the destructor can restore exactly
    // what was set before, even when handlers are nested.
    explicit ScopedErrorHandler(ErrorCollector& collector)
        : m_previous(xmlStructuredError), m_previousContext(xmlStructuredErrorContext)
    {
        xmlSetStructuredErrorFunc(&collector, &ErrorCollector::collect);
    }
    ~ScopedErrorHandler() { xmlSetStructuredErrorFunc(m_previousContext, m_previous); }
    ScopedErrorHandler(const ScopedErrorHandler&) = delete;
    ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

private:
    xmlStructuredErrorFunc m_previous;
    void* m_previousContext;
};

std::string nodeText(const xmlNode* node)
{
    // xmlNodeGetContent returns a fresh buffer, which is copied into the string before being
    // released with xmlFree.
    xmlChar* content = xmlNodeGetContent(node);
    if (content == nullptr) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

} // namespace

std::string removeCrLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Example: "a\r\r\nb" becomes "a\rb". The first CR is not followed by LF, so it stays; the
        // CR LF pair after it is dropped.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

struct XmlAnswer::Impl {
    xmlDocPtr doc = nullptr;
    // Raw pointers into doc. ~Impl frees them together with the document, so they must not be used
    // after the Impl is gone.
    std::vector<xmlNodePtr> children;

    ~Impl()
    {
        if (doc != nullptr) {
            xmlFreeDoc(doc);
        }
    }
};

XmlAnswer::XmlAnswer() : m_impl(std::make_unique<Impl>()) {}
XmlAnswer::XmlAnswer(XmlAnswer&&) noexcept = default;
XmlAnswer& XmlAnswer::operator=(XmlAnswer&&) noexcept = default;
XmlAnswer::~XmlAnswer() = default;

XmlAnswer XmlAnswer::parse(std::string body)
{
    initLibxmlOnce();
    std::string text(kDeclaration);
    text += removeCrLf(body);
    body.clear();
    // xmlReadMemory takes an int length, and a larger size would be cut short by the cast below,
    // so such a text is refused first.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw Error("The service's answer is too large to be read");
    }

    // No entity substitution, no DTD loading, no network, default size limits: a
    // hostile answer cannot make the parser fetch anything or grow without bound.
    constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS;
    ErrorCollector errors;
    XmlAnswer answer;
    {
        // The block ends the redirection right after the read, and errors outlives it so its
        // message can still be reported.
        const ScopedErrorHandler silence(errors);
        answer.m_impl->doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "answer.xml",
                                           nullptr, kOptions);
    }
    if (answer.m_impl->doc == nullptr) {
        std::string message = "The service's answer is not a valid XML document";
        if (!errors.message.empty()) {
            message += ": " + errors.message;
            if (errors.line > 0) {
                message += " (line " + std::to_string(errors.line) + ")";
            }
        }
        throw Error(message);
    }
    const xmlNode* root = xmlDocGetRootElement(answer.m_impl->doc);
    if (root == nullptr) {
        throw Error("The service's answer has no root element");
    }
    // The children are stored in document order, so each index names the same node on every call.
    for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
        answer.m_impl->children.push_back(child);
    }
    return answer;
}

std::size_t XmlAnswer::childCount() const
{
    return m_impl->children.size();
}

std::string XmlAnswer::childName(std::size_t i) const
{
    // An index out of range gives "", just as a child that is not an element does; it does not
    // throw.
    if (i >= m_impl->children.size() || m_impl->children[i]->type != XML_ELEMENT_NODE) {
        return {};
    }
    return reinterpret_cast<const char*>(m_impl->children[i]->name);
}

std::optional<std::string> XmlAnswer::field(std::size_t i, std::size_t position) const
{
    if (i >= m_impl->children.size()) {
        return std::nullopt;
    }
    const xmlNode* node = m_impl->children[i]->children;
    // position counts every child node, not only elements, so a comment node among the fields
    // moves the later positions along by one.
    for (std::size_t skipped = 0; node != nullptr && skipped < position; ++skipped) {
        node = node->next;
    }
    if (node == nullptr || node->type != XML_ELEMENT_NODE) {
        return std::nullopt;
    }
    const xmlNode* only = node->children;
    if (only == nullptr || only->next != nullptr ||
        (only->type != XML_TEXT_NODE && only->type != XML_CDATA_SECTION_NODE)) {
        return std::nullopt;
    }
    std::string text = nodeText(only);
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace kelvara::service
