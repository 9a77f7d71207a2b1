#pragma once
// What is left of a settings document whose file could not be parsed whole.
#include "platform/base/xmltree.h"
#include <pugixml.hpp>

namespace Registry {

// After a failed parse, keeps what was read: the elements before the damage, or the children of a
// root element of another name when they are `child` elements (the document's own kinds of
// element). The root is named `rootName` and anything beside it is dropped. False when nothing
// could be kept (the document is then left without a root).
inline bool KeepReadable(pugi::xml_document& doc, const char* rootName,
                         std::initializer_list<const char*> kinds) {
    pugi::xml_node root = doc.child(rootName);
    if (!root) {
        for (pugi::xml_node child : doc.children())
            if (child.type() == pugi::node_element) {
                root = child;
                break;
            }
        bool known = false;
        for (const char* kind : kinds)
            known = known || root.child(kind);
        if (!root || !known) return false;
        root.set_name(rootName);
    }
    for (pugi::xml_node child = doc.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (child != root && child.type() != pugi::node_declaration)
            Xml::RemoveXmlChild(doc, child);
        child = next;
    }
    return static_cast<bool>(root.first_child());
}

} // namespace Registry
