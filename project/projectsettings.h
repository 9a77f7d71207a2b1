#pragma once
// Project-wide settings that belong to no track or section, the load problem word, the words of
// the project file, and the value texts every project and presets reader and writer shares.
// UI thread only. Number texts never follow the process locale and accept finite values only.
#include "platform/base/berr.h"
#include "project/edits/hold.h"
#include "project/modelonly.h"
#include "project/ticks.h"

#include <atomic>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>

// A project value that the threads of a playing run read: read and written whole (a relaxed
// atomic), so a reader never sees half a value. With `Held`, a change while a reader is
// registered belongs inside the edit hold (checked in checking builds, named by `what`), because
// readers take it into what they compose; without it (the master volume, which the mixer applies
// to each block as it finds it) any thread may change it at any time.
template <typename T, bool Held> class ReaderValue {
public:
    constexpr ReaderValue(T value, const char* what) noexcept : value_(value), what_(what) {}
    ReaderValue(const ReaderValue& other) noexcept : value_(other.Get()), what_(other.what_) {}
    ReaderValue& operator=(const ReaderValue& other) { return *this = other.Get(); }
    ReaderValue& operator=(T value) {
        if constexpr (Held) CLIPMERE_REQUIRE_HOLD(value != Get(), what_);
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    [[nodiscard]] T Get() const noexcept { return value_.load(std::memory_order_relaxed); }
    operator T() const noexcept { return Get(); }

private:
    std::atomic<T> value_;
    [[maybe_unused]] const char* what_;
};

// Where the project file lives and the folders the window's open dialogs start in. No reader
// reads them: the window keeps them itself (Places()).
struct ProjectPlaces {
    std::wstring projectPath; // empty for a new project
    std::wstring mediaFolder, audioFolder, imageFolder, videoFolder;
};

struct ProjectSettings : ProjectPlaces {
    std::wstring version = L"1.12";
    // picture width / height
    ReaderValue<double, true> aspectRatio{16.0 / 9.0, "Project().aspectRatio"};
    // master volume, 0..2 from a file
    ReaderValue<double, false> volume{1.0, "Project().volume"};
    // output channels, 1..8 from a file
    ReaderValue<int, true> channels{2, "Project().channels"};
    Ticks imageDuration = 50'000'000; // display length of new stills, overlays, captions
    int loadErrorFlags = 0;           // LoadError bits while a project file is read
    ReaderValue<bool, true> aspectCorrection{true, "Project().aspectCorrection"};
};

#ifdef CLIPMERE_IN_WINDOW
// A window reads the project's values; the edits change them (project/modelonly.h).
[[nodiscard]] const ProjectSettings& Project() noexcept;
#else
[[nodiscard]] ProjectSettings& Project() noexcept;
#endif
// The project's path and folders, which the window changes itself.
[[nodiscard]] ProjectPlaces& Places() noexcept;

// Bits of ProjectSettings::loadErrorFlags.
enum LoadError : int {
    LoadRangeRepaired = 2, // a section's range lay beyond its media
    LoadValueRepaired = 4, // a value lay outside its limits and was replaced
    LoadCancelled = 6,     // the user cancelled loading
};

// Defaults of everything but the path and the folders; version "1.12". Readers read these
// values: a window resets them through project/edits.
CLIPMERE_MODEL_ONLY void ResetProjectSettings();
[[nodiscard]] int WidthForHeight(int height);
[[nodiscard]] int HeightForWidth(int width);

// The 46 words of the project file, in their fixed order.
inline constexpr int ProjectWordCount = 46;
extern const char* const ProjectWords[ProjectWordCount];

// A value text that must be a number was not one. Carries the offending text.
class ConvertError : public Berr::Exception {
public:
    explicit ConvertError(std::wstring text)
        : Berr::Exception(Berr::Damaged, L"'" + text + L"' is not a valid floating point value"),
          text_(std::move(text)) {}
    [[nodiscard]] const std::wstring& Text() const noexcept { return text_; }

private:
    std::wstring text_;
};

[[nodiscard]] std::wstring BoolToOnOff(bool value);
[[nodiscard]] std::wstring BoolToYesNo(bool value);
// "On" or "Yes" in any case; false for anything else, the empty text included.
[[nodiscard]] bool TextToBool(std::wstring_view text);
[[nodiscard]] std::wstring IntToText(int value);
// Decimal, or hexadecimal after "$" or "0x"; the default when the text is not an int.
[[nodiscard]] int TextToIntDef(std::wstring_view text, int def);
// "%.*f" without the locale; a negative precision gives six decimals.
[[nodiscard]] std::wstring FloatToText(double value, int precision);
// Locale-free, finite values only; the default otherwise.
[[nodiscard]] double TextToFloatDef(const std::wstring& text, double def);
// Strict form: raises ConvertError when the text is not a finite number.
[[nodiscard]] double TextToFloat(std::wstring_view text);
// "#" and eight upper-case hex digits AARRGGBB.
[[nodiscard]] std::wstring ColourToText(uint32_t argb);
// The (up to) eight characters after the first, read as hex; the default when they are not.
[[nodiscard]] uint32_t TextToColour(std::wstring_view text, uint32_t def);
// scanf-style scan of a wide text in the "C" locale; returns the number of fields converted.
int ScanText(const std::wstring& text, const wchar_t* format, ...);

// XML helpers over pugixml; texts are UTF-8 in the document and wide here.
[[nodiscard]] std::wstring FromXml(const char* utf8);
[[nodiscard]] std::string ToXml(const std::wstring& text);
[[nodiscard]] pugi::xml_node FindChildNode(pugi::xml_node node, const char* name);
[[nodiscard]] std::wstring ReadChildText(pugi::xml_node node, const char* child);
[[nodiscard]] std::wstring ReadChildAttribute(pugi::xml_node node, const char* child,
                                              const char* attribute);
[[nodiscard]] bool ReadChildBoolAttribute(pugi::xml_node node, const char* child,
                                          const char* attribute);
[[nodiscard]] std::wstring ReadAttribute(pugi::xml_node node, const char* attribute);
[[nodiscard]] Ticks ReadTimeAttribute(pugi::xml_node node, const char* attribute);
[[nodiscard]] Ticks ReadChildTimeAttribute(pugi::xml_node node, const char* child,
                                           const char* attribute);
[[nodiscard]] double ReadFloatAttribute(pugi::xml_node node, const char* attribute, double def);
// TextToIntDef, TextToBool and TextToColour of ReadAttribute(node, attribute), and TextToFloat of
// the element's text, without a heap text for the short ASCII values nearly all of them hold.
[[nodiscard]] int ReadIntAttribute(pugi::xml_node node, const char* attribute, int def);
[[nodiscard]] bool ReadBoolAttribute(pugi::xml_node node, const char* attribute);
[[nodiscard]] uint32_t ReadColourAttribute(pugi::xml_node node, const char* attribute,
                                           uint32_t def);
[[nodiscard]] double ReadNumberText(pugi::xml_node node);
// Sets (or adds) an attribute from a wide text.
void SetAttribute(pugi::xml_node node, const char* attribute, const std::wstring& value);
