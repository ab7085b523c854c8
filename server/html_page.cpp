#include "server/html_page.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <functional>

namespace {

// Broken markup is repaired rather than refused, parse complaints are not printed, and nothing is fetched.
constexpr int kHtmlParseOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;

// The result points into text's own buffer, so text must outlive its use and stay unchanged.
const xmlChar* AsXml(const QByteArray& text) {
    return reinterpret_cast<const xmlChar*>(text.constData());
}

// Calls visit for every element below and including node, in document order, until visit returns false.
bool VisitElements(xmlNode* node, const std::function<bool(xmlNode*)>& visit) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        // A false from a nested call is passed up through each level, so it ends the whole walk,
        // not just the current branch.
        if (!visit(node) || !VisitElements(node->children, visit))
            return false;
    }
    return true;
}

// The value of the attribute named name in any letter case, or null.
xmlAttr* FindAttribute(xmlNode* element, const QByteArray& name) {
    for (xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        if (xmlStrcasecmp(attribute->name, AsXml(name)) == 0)
            return attribute;
    }
    return nullptr;
}

} // namespace

CHtmlElement::CHtmlElement(HtmlDocument document, xmlNode* element)
    : m_document(std::move(document)), m_element(element) {}

QString CHtmlElement::GetAttribute(const QString& name) const {
    if (!m_element)
        return QString();
    xmlAttr* attribute = FindAttribute(m_element, name.toUtf8());
    if (!attribute)
        return QString();
    xmlChar* value = xmlNodeListGetString(m_document.get(), attribute->children, 1);
    const QString text = value ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString();
    xmlFree(value);
    return text;
}

CHtmlElements::CHtmlElements(HtmlDocument document, std::vector<xmlNode*> elements)
    : m_document(std::move(document)), m_elements(std::move(elements)) {}

std::unique_ptr<CHtmlElement> CHtmlElements::Item(int index) const {
    if (index < 0 || index >= Count())
        return std::make_unique<CHtmlElement>();
    return std::make_unique<CHtmlElement>(m_document, m_elements[size_t(index)]);
}

bool CHtmlReader::Load(const QString& html) {
    m_root = nullptr;
    m_document.reset();
    const QByteArray bytes = html.toUtf8();
    // The text is already decoded, so the page's own charset declaration must not decode it a second time.
    htmlDocPtr document =
        htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, "UTF-8", kHtmlParseOptions);
    if (!document)
        return false;
    m_document = HtmlDocument(document, xmlFreeDoc);
    m_root = xmlDocGetRootElement(document);
    return true;
}

std::unique_ptr<CHtmlElement> CHtmlReader::GetElementById(const QString& id) const {
    const QByteArray wanted = id.toUtf8();
    xmlNode* found = nullptr;
    VisitElements(m_root, [&](xmlNode* element) {
        xmlAttr* attribute = FindAttribute(element, QByteArrayLiteral("id"));
        if (!attribute)
            return true;
        xmlChar* value = xmlNodeListGetString(m_document.get(), attribute->children, 1);
        if (value && xmlStrcmp(value, AsXml(wanted)) == 0)
            found = element;
        xmlFree(value);
        return found == nullptr;
    });
    if (!found)
        return std::make_unique<CHtmlElement>();
    return std::make_unique<CHtmlElement>(m_document, found);
}

std::unique_ptr<CHtmlElements> CHtmlReader::GetElementsByTagName(const QString& tag) const {
    const QByteArray wanted = tag.toUtf8();
    std::vector<xmlNode*> elements;
    VisitElements(m_root, [&](xmlNode* element) {
        if (xmlStrcasecmp(element->name, AsXml(wanted)) == 0)
            elements.push_back(element);
        return true;
    });
    return std::make_unique<CHtmlElements>(m_document, std::move(elements));
}
