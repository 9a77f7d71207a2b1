#pragma once
// Writing XML one element after another. The project file, the presets file and the tests all
// write elements in the same order: open an element, give its attributes, then either its text
// or its child elements, and close it:
//
//     out.Open("Buttons");
//     out.OnOffAttribute("Mute", mute);
//     out.Close();
//
// XmlText prints the elements as text as they come, with no document in between (a project of
// ten thousand sections is several megabytes); its text is the text pugixml prints for the same
// elements (two-space indentation, UTF-8, the same escapes). XmlNodeOut builds them under a
// pugixml node instead, for documents that are edited before they are saved (presets).
//
// A text ends at its first NUL character, as a text in a document does. Element and attribute
// names are plain ASCII words and must stay valid until their element is closed (literals).
#include "project/ticks.h"

#include <cstdint>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

class XmlOut {
public:
    virtual ~XmlOut() = default;

    // Starts a child of the open element.
    virtual void Open(std::string_view name) = 0;
    // Ends the open element.
    virtual void Close() = 0;
    // An attribute of the open element, before its text or its first child. UTF-8 bytes, or a
    // wide text converted as Text::ToUtf8 converts it.
    virtual void Attribute(std::string_view name, std::string_view utf8) = 0;
    virtual void Attribute(std::string_view name, std::wstring_view text) = 0;
    // The whole content of the open element (an empty text still makes "<A></A>").
    virtual void Text(std::string_view utf8) = 0;
    virtual void Text(std::wstring_view text) = 0;

    // The value texts of the project and presets files, without wide temporaries; each gives
    // the text of its projectsettings.h counterpart.
    void IntAttribute(std::string_view name, int64_t value);                // IntToText
    void FixedAttribute(std::string_view name, double value, int decimals); // FloatToText
    void FixedText(double value, int decimals);
    void TimeAttribute(std::string_view name, Ticks ticks);     // TicksToPreciseText
    void ColourAttribute(std::string_view name, uint32_t argb); // ColourToText
    void OnOffAttribute(std::string_view name, bool on) { Attribute(name, on ? "On" : "Off"); }
    void YesNoAttribute(std::string_view name, bool yes) { Attribute(name, yes ? "Yes" : "No"); }
};

// Prints elements into a string. With a flush function, the text is handed to it (and the
// string emptied) whenever it has grown beyond `block` bytes after an element, and by Finish.
class XmlText final : public XmlOut {
public:
    using Flush = std::function<void(std::string_view text)>;
    explicit XmlText(std::string& out, Flush flush = {}, size_t block = 256 * 1024);
    XmlText(const XmlText&) = delete;
    XmlText& operator=(const XmlText&) = delete;
    // Sets the string to the text written (it may hold spare room before).
    ~XmlText() override;

    // '<?xml version="1.0" encoding="UTF-8"?>' and a line end: before the first element.
    void Declaration();
    void Open(std::string_view name) override;
    void Close() override;
    void Attribute(std::string_view name, std::string_view utf8) override;
    void Attribute(std::string_view name, std::wstring_view text) override;
    void Text(std::string_view utf8) override;
    void Text(std::wstring_view text) override;
    // Hands what is left to the flush function (the string keeps the text without one).
    void Finish();

private:
    enum class State { Attributes, Text, Children };

    // Where `bytes` more may be written.
    char* Room(size_t bytes) {
        return length_ + bytes <= out_.size() ? out_.data() + length_ : Grow(bytes);
    }
    char* Grow(size_t bytes);
    void Put(std::string_view bytes);
    void Indent(size_t depth);
    void EndStartTag();
    // ' name="': the start of an attribute.
    void AttributeName(std::string_view name);
    template <bool InAttribute> void Escape(std::string_view utf8);
    template <bool InAttribute> void Escape(std::wstring_view text);
    void MaybeFlush();

    std::string& out_;
    size_t length_; // bytes of `out_` written; the rest is spare room
    Flush flush_;
    size_t block_;
    std::vector<std::string_view> open_;
    State state_ = State::Children;
};

// Builds elements under a pugixml node: the node itself is the open element at first, so the
// first calls give it attributes and children. An attribute that the node already has is
// replaced where it stands.
class XmlNodeOut final : public XmlOut {
public:
    explicit XmlNodeOut(pugi::xml_node element);
    void Open(std::string_view name) override;
    void Close() override;
    void Attribute(std::string_view name, std::string_view utf8) override;
    void Attribute(std::string_view name, std::wstring_view text) override;
    void Text(std::string_view utf8) override;
    void Text(std::wstring_view text) override;

private:
    std::vector<pugi::xml_node> nodes_;
};
