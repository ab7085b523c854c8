#pragma once

#include <QString>

#include <memory>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

// A tolerant reader of HTML pages: it parses a page however broken its markup is and picks values out of it
// by element id or tag name. Nodes and node lists keep the parsed document alive themselves, so they stay
// valid after further loads and after the reader is gone. Used on one thread at a time.

using HtmlDocument = std::shared_ptr<_xmlDoc>;

// One element of a page, or nothing (an id that was not found).
class CHtmlElement {
public:
    CHtmlElement() = default;
    CHtmlElement(HtmlDocument document, _xmlNode* element);

    bool IsEmpty() const { return m_element == nullptr; }
    // The attribute's value as text; empty when the attribute is absent or the node holds no element.
    // Attribute names are matched without regard to letter case, as HTML has it.
    QString GetAttribute(const QString& name) const;

private:
    HtmlDocument m_document;
    _xmlNode* m_element = nullptr;
};

// The elements of one lookup, in document order.
class CHtmlElements {
public:
    CHtmlElements() = default;
    CHtmlElements(HtmlDocument document, std::vector<_xmlNode*> elements);

    int Count() const { return int(m_elements.size()); }
    // The element at index; an empty node for an index out of range.
    std::unique_ptr<CHtmlElement> Item(int index) const;

private:
    HtmlDocument m_document;
    std::vector<_xmlNode*> m_elements;
};

class CHtmlReader {
public:
    // Parses html, releasing the page loaded before. False when nothing could be made of the text (an empty
    // text); lookups then find nothing.
    bool Load(const QString& html);

    // The first element in document order whose id is id; never null, empty when there is none.
    std::unique_ptr<CHtmlElement> GetElementById(const QString& id) const;
    // Every element of that tag name (without regard to letter case); never null.
    std::unique_ptr<CHtmlElements> GetElementsByTagName(const QString& tag) const;

private:
    HtmlDocument m_document;
    _xmlNode* m_root = nullptr;
};
