/*
 * Keeps the user's presets in one XML file and lists, loads, saves and deletes an effect's presets
 * there, and merges a shipped copy into it. The preset operations share one path: PresetsFilePath
 * names the file, OpenPresetsFile parses it, FindPresetNode walks down from root to group, effect
 * and preset, and SavePresetsFile writes a changed document back whole. Nodes point into the
 * document, so it has to outlive them. Between calls only the default path and an effect's sorted
 * name list are kept; saving and deleting update that list once it exists.
 */
#include "effects/presets.h"
#include "platform/base/regularfile.h"
#include "platform/base/xmltree.h"

#include "effects/effect.h"
#include "platform/base/text.h"
#include "platform/core/atomicfile.h"
#include "platform/core/paths.h"
#include "project/host.h"
#include "project/projectsettings.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace Fx {

namespace {

constexpr const char* kRoot = "ClipmerePresets";
constexpr const wchar_t* kFileName = L"ClipmerePresets.xml";

// GetSettingsFolder() + kFileName, computed once per run.
std::wstring& DefaultPath() {
    static std::wstring path;
    return path;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
    // Only a regular file is read: a FIFO or a device in its place would block or never end.
    return RegularFile::ReadAll(Text::ToUtf8(path), bytes);
}

std::wstring NameOf(pugi::xml_node node) {
    return FromXml(node.attribute("Name").value());
}

// Inserts a name into a sorted list of unique names.
void InsertSorted(std::vector<std::wstring>& names, const std::wstring& name) {
    // The position found is both where an equal name would stand and where a new one belongs: "B"
    // goes before "C" in "A", "C", and a second "C" changes nothing.
    auto it = std::lower_bound(names.begin(), names.end(), name);
    if (it == names.end() || *it != name) names.insert(it, name);
}

} // namespace

std::wstring PresetsFilePath() {
    // The host is asked on each call and wins over the cached default. When the settings folder
    // cannot be had, the cached path stays empty and the next call tries again.
    std::wstring chosen = Services().PresetsFilePath();
    if (!chosen.empty()) return chosen;
    std::wstring& path = DefaultPath();
    if (path.empty()) {
        try {
            path = GetSettingsFolder() + kFileName;
        } catch (const std::exception&) {
            // No settings folder: every preset operation then finds nothing and writes nothing.
        }
    }
    return path;
}

std::unique_ptr<pugi::xml_document> OpenPresetsFile(const std::wstring& path, bool create) {
    auto document = std::make_unique<pugi::xml_document>();
    bool loaded = false;
    if (!path.empty()) {
        std::string bytes;
        if (ReadWholeFile(path, bytes))
            loaded = document->load_buffer(bytes.data(), bytes.size(), pugi::parse_default,
                                           pugi::encoding_auto);
    }
    if (!loaded) {
        if (!create) return nullptr;
        // A failed parse can leave the nodes read before the error in the document, so they are
        // dropped before a new root is added.
        document->reset();
    }
    pugi::xml_node root = document->child(kRoot);
    if (!root && create) {
        // Whatever other root the file had is replaced.
        while (pugi::xml_node element = document->find_child(
                   [](pugi::xml_node n) { return n.type() == pugi::node_element; }))
            Xml::RemoveXmlChild(*document, element);
        root = document->append_child(kRoot);
        root.append_attribute("Version") = "1";
    }
    if (!root) return nullptr;
    return document;
}

bool SavePresetsFile(const pugi::xml_document& document, const std::wstring& path) noexcept {
    if (path.empty()) return false;
    try {
        // The text is built in memory first, so an error while producing it leaves the file on
        // disk as it was. WriteFileAtomically reports success as 0.
        std::ostringstream out;
        document.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
        return Platform::WriteFileAtomically(path, out.str()) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

pugi::xml_node FindChildByName(pugi::xml_node element, const std::wstring& name) {
    // The comparison is exact and made in UTF-8. A missing "Name" reads as empty text, so an empty
    // `name` matches the first element without one.
    const std::string utf8 = ToXml(name);
    for (pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element && utf8 == child.attribute("Name").value())
            return child;
    return {};
}

// The returned node is only a handle into the document in `holder`, so the caller keeps `holder`
// alive while using it. Elements created here exist in memory only, until the caller saves the
// document.
pugi::xml_node FindPresetNode(std::unique_ptr<pugi::xml_document>& holder,
                              const std::wstring& group, const std::wstring& effectName,
                              const std::wstring& presetName, bool create) {
    holder = OpenPresetsFile(PresetsFilePath(), create);
    if (!holder) return {};
    pugi::xml_node root = holder->child(kRoot);
    // For the group "Audio" this looks for the element "AudioPresets".
    const std::string groupName = ToXml(group) + "Presets";
    pugi::xml_node groupNode = root.child(groupName.c_str());
    if (!groupNode && create) groupNode = root.append_child(groupName.c_str());
    if (!groupNode) {
        holder.reset();
        return {};
    }
    pugi::xml_node effect = FindChildByName(groupNode, effectName);
    if (effect) {
        if (presetName.empty()) return effect;
        if (pugi::xml_node preset = FindChildByName(effect, presetName)) return preset;
    }
    if (!create) {
        holder.reset();
        return {};
    }
    if (!effect) {
        effect = groupNode.append_child("Presets");
        SetAttribute(effect, "Name", effectName);
    }
    if (presetName.empty()) return effect;
    // The new element has no "Name" yet. The caller has to set one, as SavePreset does, or later
    // searches by name will miss it.
    return effect.append_child("Preset");
}

// ---- The preset operations of an effect ----

const std::vector<std::wstring>& Effect::PresetNames() {
    if (presetNames_) return *presetNames_;
    // The list is set before the file is read, so an error leaves an empty or partial list that
    // later calls return without reading again.
    presetNames_ = std::make_unique<std::vector<std::wstring>>();
    try {
        std::unique_ptr<pugi::xml_document> document;
        pugi::xml_node effect = FindPresetNode(document, group_, name_, {}, false);
        if (effect)
            for (pugi::xml_node child : effect.children())
                if (child.type() == pugi::node_element) InsertSorted(*presetNames_, NameOf(child));
    } catch (const std::exception&) {
        // The list keeps what was read.
    }
    return *presetNames_;
}

void Effect::LoadPreset(const std::wstring& presetName, double sectionStart, double sectionEnd) {
    try {
        std::unique_ptr<pugi::xml_document> document;
        pugi::xml_node preset = FindPresetNode(document, group_, name_, presetName, false);
        // For an empty name FindPresetNode returns the effect's own element, which is not a
        // preset, hence the second test.
        if (preset && !presetName.empty()) LoadXML(preset, sectionStart, sectionEnd);
    } catch (const std::exception&) {
        // A preset that cannot be read changes nothing more.
    }
}

void Effect::SavePreset(const std::wstring& presetName, double sectionStart, double sectionEnd) {
    try {
        std::unique_ptr<pugi::xml_document> document;
        pugi::xml_node preset = FindPresetNode(document, group_, name_, presetName, true);
        if (!preset) return;
        // A replaced preset keeps its place and its attributes' order.
        while (pugi::xml_node child = preset.first_child())
            Xml::RemoveXmlChild(preset, child);
        SaveXML(preset, sectionStart, sectionEnd);
        SetAttribute(preset, "Name", presetName);
        SetAttribute(preset, "EffectName", name_);
        SavePresetsFile(*document, PresetsFilePath());
        // Without a list nothing needs updating: the first PresetNames call will read the names
        // from the file.
        if (presetNames_) InsertSorted(*presetNames_, presetName);
    } catch (const std::exception&) {
        // Failures to write are silent.
    }
}

void Effect::DeletePreset(const std::wstring& presetName) {
    if (presetNames_) {
        auto it = std::lower_bound(presetNames_->begin(), presetNames_->end(), presetName);
        if (it != presetNames_->end() && *it == presetName) presetNames_->erase(it);
    }
    try {
        std::unique_ptr<pugi::xml_document> document;
        // The empty preset name asks for the effect's element, because removing a preset needs its
        // parent.
        pugi::xml_node effect = FindPresetNode(document, group_, name_, {}, false);
        if (!effect) return;
        if (pugi::xml_node preset = FindChildByName(effect, presetName))
            Xml::RemoveXmlChild(effect, preset);
        SavePresetsFile(*document, PresetsFilePath());
    } catch (const std::exception&) {
    }
}

// ---- Merging ----

namespace {

// The target's element that pairs with `c`: by "Name" when `c` has one, else the first
// element of the same element name that has no "Name" either.
pugi::xml_node Partner(pugi::xml_node target, pugi::xml_node c) {
    // An attribute that is present but empty still counts, so Name="" pairs only with another
    // empty "Name".
    if (pugi::xml_attribute name = c.attribute("Name")) {
        for (pugi::xml_node u : target.children())
            if (u.type() == pugi::node_element && u.attribute("Name") &&
                std::string_view(u.attribute("Name").value()) == name.value())
                return u;
        return {};
    }
    for (pugi::xml_node u : target.children())
        if (u.type() == pugi::node_element && !u.attribute("Name") &&
            std::string_view(u.name()) == c.name())
            return u;
    return {};
}

} // namespace

namespace {

// Presets nest a few levels (file, group, effect, preset); deeper elements of a damaged file are
// merged as units rather than walked one stack frame a level.
constexpr int MaxMergeDepth = 32;

// Each recursion swaps the roles. When both files have Flanger in AudioPresets, the user's group
// is merged into the shipped group, and for that the shipped Flanger into the user's. There
// shipped presets replace the user's of the same name, and the user's other presets stay. The
// results are copied back up, so the user's root ends with both sets. The source document is
// changed on the way and no longer holds its original content afterwards.
void MergeAt(pugi::xml_node target, pugi::xml_node source, const std::string& stop, int depth) {
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node c : source.children())
        if (c.type() == pugi::node_element) children.push_back(c);
    for (pugi::xml_node c : children) {
        pugi::xml_node u = Partner(target, c);
        // A preset is one unit: the source's copy replaces the target's whole.
        if (u && depth < MaxMergeDepth && std::string_view(c.name()) != "Preset" &&
            std::string_view(c.attribute("Name").value()) != stop)
            MergeAt(c, u, stop, depth + 1);
        // Removing and then appending moves a merged element behind the target's unpaired ones.
        if (u) Xml::RemoveXmlChild(target, u);
        target.append_copy(c);
    }
}

} // namespace

void MergePresetNodes(pugi::xml_node target, pugi::xml_node source, const std::wstring& stopName) {
    MergeAt(target, source, ToXml(stopName), 0);
}

void MergeEffectPresets() {
    std::wstring folder;
    try {
        folder = Platform::ProgramFolder();
    } catch (const std::exception&) {
        return;
    }
    MergeEffectPresetsFrom(folder + kFileName);
}

void MergeEffectPresetsFrom(const std::wstring& shippedPath) {
    const std::wstring userPath = PresetsFilePath();
    if (userPath.empty()) return;
    if (auto user = OpenPresetsFile(userPath, false)) {
        const std::wstring version = FromXml(user->child(kRoot).attribute("Version").value());
        // Versions compare as text: "0.9" sorts before "1" and counts as old, "1" does not.
        // Without a user file the question is skipped and the merge starts from a fresh root.
        if (version.empty() || version < L"1") {
            if (UserInterface().AskYesNo(
                    L"Old effect presets may not be compatible with this version of Clipmere.  To "
                    L"eliminate duplicate or incompatible presets, a clean  installation is "
                    L"recommended.\n\nErase and reinstall presets instead of merging them (any "
                    L"effect presets you created will be lost)?") == 6) {
                std::string bytes;
                // The user's file is overwritten only after the shipped one has been read; if that
                // fails it stays as it is. Either way no merge follows.
                if (ReadWholeFile(shippedPath, bytes))
                    (void)Platform::WriteFileAtomically(userPath, bytes);
                return;
            }
            UserInterface().ShowInformation(
                L"Updated presets will be merged with old presets.  Duplicate "
                L"or incompatible presets will need to be removed manually.");
        }
    }
    try {
        auto shipped = OpenPresetsFile(shippedPath, false);
        if (!shipped) return;
        auto user = OpenPresetsFile(userPath, true);
        if (!user) return;
        pugi::xml_node userRoot = user->child(kRoot);
        MergePresetNodes(userRoot, shipped->child(kRoot), L"ClipmerePresets");
        // The merge brings over child elements, not the root's attributes, so the version is set
        // here. Once saved, the file no longer counts as old.
        SetAttribute(userRoot, "Version", L"1");
        SavePresetsFile(*user, userPath);
    } catch (const std::exception&) {
        // The merge ends silently and saves nothing.
    }
}

} // namespace Fx
