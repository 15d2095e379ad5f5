#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::service {

// The text with every "\r\n" pair removed in one left-to-right pass; a lone CR or LF stays.
std::string removeCrLf(std::string_view text);

// An article service answer parsed as XML: every CR LF pair removed, the declaration
// <?xml version="1.0" encoding="gb2312"?> put in front (so an answer with its own
// declaration fails), parsed by libxml2 with network access and entity loading off.
// Texts come back as UTF-8.
class XmlAnswer {
public:
    // Throws kelvara::Error when the text does not parse or has no root element.
    static XmlAnswer parse(std::string body);

    XmlAnswer(XmlAnswer&&) noexcept;
    XmlAnswer& operator=(XmlAnswer&&) noexcept;
    ~XmlAnswer();

    // Number of child nodes of the root element (blank text nodes are not kept).
    std::size_t childCount() const;

    // Element name of child i, "" when it is not an element.
    std::string childName(std::size_t i) const;

    // The text of the child element at `position` of child i, accepted only when that
    // element holds exactly one node, a text or CDATA node, whose text is not empty.
    std::optional<std::string> field(std::size_t i, std::size_t position) const;

private:
    XmlAnswer();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kelvara::service
