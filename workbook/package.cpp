/*
 * Raises the library's file error, matches XML names whatever their namespace prefix, and follows
 * the links from one part of a package to another. To find a part's links, its rels path is built
 * from its own path, parsed through Package, and each target resolved to a full part name that
 * Package can look up. A part without a rels part gives an empty map, and the caller decides
 * whether that matters; malformed XML raises.
 */
#include "package.hpp"

#include <sstream>

namespace tallyra::workbook {

void bad_file(const std::string& name, const std::string& why) {
    raise(kInvalidFormat, u"Tallyra.Workbook",
          from_utf8("'" + name + "' is not a spreadsheet file that can be read: " + why));
}

// The name of an element without its namespace prefix.
std::string_view local(const char* qualified) {
    // The result points into the given string and lives no longer than it.
    std::string_view n(qualified);
    size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local(c.name()) == name) return c;
    // A null node, which pugixml lets callers search again, so calls can be nested without a check
    // between them.
    return {};
}

// An attribute by local name (r:id, id, ...).
const char* attribute(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
        if (local(a.name()) == name) return a.value();
    return nullptr;
}

// Keeps the slash, so a name can be appended directly: "xl/workbook.xml" gives "xl/".
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A relationship target, resolved against the folder of the part that names it.
std::string resolve(const std::string& folder, const std::string& target) {
    // A leading slash means the package root, so the folder is left out.
    std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
    std::vector<std::string> parts;
    std::stringstream in(joined);
    for (std::string p; std::getline(in, p, '/');) {
        if (p == "..") {
            // A ".." above the root is dropped: "xl/" with "../../a.xml" gives "a.xml".
            if (!parts.empty()) parts.pop_back();
        } else if (!p.empty() && p != ".") {
            parts.push_back(p);
        }
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Relationship id or type suffix -> resolved target, from the rels part of a part.
std::map<std::string, std::string> relationships(const Package& pkg, const std::string& of_part,
                                                 bool by_type) {
    std::string folder = folder_of(of_part);
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; an empty of_part gives "_rels/.rels",
    // the package's own links.
    std::string rels = folder + "_rels/" + of_part.substr(folder.size()) + ".rels";
    std::map<std::string, std::string> out;
    if (!pkg.has(rels)) return out;
    // Declared before doc because doc is parsed in place and points into it.
    std::string text;
    pugi::xml_document doc = pkg.xml(rels, text);
    for (pugi::xml_node r = doc.first_child().first_child(); r; r = r.next_sibling()) {
        if (local(r.name()) != "Relationship") continue;
        std::string type = r.attribute("Type").value(), target = r.attribute("Target").value();
        if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
        // A type without a slash is kept whole, since npos + 1 is 0.
        std::string key = by_type ? type.substr(type.rfind('/') + 1) : std::string(r.attribute("Id").value());
        // The first entry wins when a key repeats, as emplace does not overwrite.
        out.emplace(key, resolve(folder, target));
    }
    return out;
}

}  // namespace tallyra::workbook
