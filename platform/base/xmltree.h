#pragma once
// Safe handling of XML trees read from files. pugixml parses, copies and frees a document
// without recursion, but removing a node frees its subtree recursively, one stack frame a level:
// a file nesting elements millions deep would overflow the stack. RemoveXmlChild frees the
// subtree leaf by leaf instead.
#include <pugixml.hpp>

namespace Xml {

// Removes `child` and everything under it from `parent`; false when it is not a child.
inline bool RemoveXmlChild(pugi::xml_node parent, pugi::xml_node child) {
    if (!parent || !child || child.parent() != parent) return false;
    pugi::xml_node node = child;
    for (;;) {
        if (pugi::xml_node first = node.first_child()) {
            node = first;
            continue;
        }
        if (node == child) break;
        pugi::xml_node up = node.parent();
        up.remove_child(node); // a leaf: nothing below it to free
        node = up;
    }
    return parent.remove_child(child);
}

} // namespace Xml
