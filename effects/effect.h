#pragma once
// One effect placed on one section: a named processing step (audio effect, video effect or
// transition) whose settings are time graphs, which acts only inside a window of the section's
// source time and which can be switched off. AudioEffect (effects/audioeffect.h) and the video
// effect base derive from it; every concrete effect derives from one of the two.
//
// Times are double seconds on the section's source time axis (the axis of the section's From
// and To): a window from 2.0 to 5.0 covers source seconds 2 to 5, whatever the section's place
// on the timeline and its speed.
//
// Effects are created, edited, loaded and saved on the UI thread. Players read them on their
// worker threads; the points of each parameter are guarded by the parameter's own lock, the
// effect's own fields have none (the UI does not change an effect while a chain reads it).
#include "project/parameter.h"

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace Fx {

// The owned elements of a vector seen through a const owner: they are const too.
template <class T> class ConstView {
public:
    using Items = std::vector<std::unique_ptr<T>>;
    class iterator {
    public:
        explicit iterator(typename Items::const_iterator at) noexcept : at_(at) {}
        const T* operator*() const noexcept { return at_->get(); }
        iterator& operator++() noexcept {
            ++at_;
            return *this;
        }
        bool operator==(const iterator& other) const noexcept { return at_ == other.at_; }

    private:
        typename Items::const_iterator at_;
    };
    explicit ConstView(const Items& items) noexcept : items_(&items) {}
    [[nodiscard]] iterator begin() const noexcept { return iterator(items_->begin()); }
    [[nodiscard]] iterator end() const noexcept { return iterator(items_->end()); }
    [[nodiscard]] size_t size() const noexcept { return items_->size(); }
    [[nodiscard]] bool empty() const noexcept { return items_->empty(); }
    [[nodiscard]] const T* operator[](size_t i) const noexcept { return (*items_)[i].get(); }

private:
    const Items* items_;
};

// How an effect edge follows the section when the section's range changes, and how it is
// written: the stored value is the time itself (Absolute), time - section start (FromStart)
// or time - section end (FromEnd). Kind 3 exists for graph points only; an edge of kind 3 or
// any other value is treated as absolute.
enum EdgeAnchor : int { EdgeAbsolute = 0, EdgeFromStart = 1, EdgeFromEnd = 2 };

// Stored edge value -> seconds on the section's source axis.
[[nodiscard]] double AnchorToAbsolute(int kind, double value, double sectionStart,
                                      double sectionEnd) noexcept;
// The inverse.
[[nodiscard]] double AbsoluteToAnchor(int kind, double time, double sectionStart,
                                      double sectionEnd) noexcept;

class Effect {
public:
    Effect(std::wstring name, double start, double finish);
    virtual ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // ---- Virtual operations ----
    // A new effect of this name (made by CreateNew) carrying a copy of this one (CopyTo); null
    // when no effect of this name can be made.
    [[nodiscard]] virtual std::unique_ptr<Effect> Clone() const;
    // Copies the points of every parameter (only when both effects have the same, non-zero
    // number of parameters), the window, anchors, Enabled, PresetName and the settings into
    // `target`. Name and group stay the target's own.
    virtual void CopyTo(Effect& target) const;
    // A new effect of the same family by name (the factory of its group), or null.
    [[nodiscard]] virtual std::unique_ptr<Effect> CreateNew(const std::wstring& name, double start,
                                                            double finish) const = 0;
    // Reads an "Effect" (or "Preset") element; "Name" is not read here. Never fails on content:
    // missing or malformed attributes take their defaults.
    virtual void LoadXML(pugi::xml_node node, double sectionStart, double sectionEnd);
    // Fills the element the caller opened: Name, Enabled, Start, Finish, AnchorStart,
    // AnchorFinish, PresetName, then "Parameters" and (when there are settings) "Settings".
    virtual void SaveXML(XmlOut& out, double sectionStart, double sectionEnd) const;
    // The same into a pugixml element (attributes it already has are replaced in place).
    void SaveXML(pugi::xml_node node, double sectionStart, double sectionEnd) const;
    // Gives back what a run held (an audio effect forgets its input).
    virtual void ReleaseResources() {}
    // The sorted preset names of this effect from the presets file, read on first use and
    // kept (effects/presets.h).
    virtual const std::vector<std::wstring>& PresetNames();
    virtual void LoadPreset(const std::wstring& presetName, double sectionStart, double sectionEnd);
    virtual void SavePreset(const std::wstring& presetName, double sectionStart, double sectionEnd);
    virtual void DeletePreset(const std::wstring& presetName);

    // ---- Window ----
    [[nodiscard]] double Start() const noexcept { return start_; }
    [[nodiscard]] double Finish() const noexcept { return finish_; }
    // Moves the window and re-anchors every parameter's points with it; the current values
    // change nothing.
    void SetRange(double start, double finish);
    // Stores the window without touching any point (readers and undo use this).
    void SetWindow(double start, double finish) noexcept {
        start_ = start;
        finish_ = finish;
    }

    // ---- Identity and parameters ----
    [[nodiscard]] const std::wstring& Name() const noexcept { return name_; }
    // "Audio" or "Video".
    [[nodiscard]] const std::wstring& Group() const noexcept { return group_; }
    [[nodiscard]] int ParameterCount() const noexcept {
        return static_cast<int>(parameters_.size());
    }
#ifndef CLIPMERE_IN_WINDOW
    [[nodiscard]] const std::vector<std::unique_ptr<Param::Parameter>>&
    Parameters() const noexcept {
        return parameters_;
    }
    [[nodiscard]] Param::Parameter* GetParameter(int i) const noexcept {
        return i >= 0 && i < ParameterCount() ? parameters_[i].get() : nullptr;
    }
    // The first parameter of that name (any group), or null.
    [[nodiscard]] Param::Parameter* FindParameter(const std::wstring& name) const noexcept;
#else
    // In window code a const effect (one of the model's, reached through a const list) gives
    // its parameters const; an effect the window owns gives them as they are.
    [[nodiscard]] const std::vector<std::unique_ptr<Param::Parameter>>& Parameters() noexcept {
        return parameters_;
    }
    [[nodiscard]] ConstView<Param::Parameter> Parameters() const noexcept {
        return ConstView<Param::Parameter>(parameters_);
    }
    [[nodiscard]] Param::Parameter* GetParameter(int i) noexcept {
        return i >= 0 && i < ParameterCount() ? parameters_[i].get() : nullptr;
    }
    [[nodiscard]] const Param::Parameter* GetParameter(int i) const noexcept {
        return i >= 0 && i < ParameterCount() ? parameters_[i].get() : nullptr;
    }
    [[nodiscard]] const Param::Parameter* FindParameter(const std::wstring& name) const noexcept;
    [[nodiscard]] Param::Parameter* FindParameter(const std::wstring& name) noexcept {
        return const_cast<Param::Parameter*>(static_cast<const Effect&>(*this).FindParameter(name));
    }
#endif

    // ---- Settings: free key=value lines besides the parameters ----
    // Keys compare without regard to letter case; a line without "=" carries no key.
    [[nodiscard]] std::wstring GetSetting(const std::wstring& key) const;
    // Replaces or appends key=value; an empty value removes the line.
    void SetSetting(const std::wstring& key, const std::wstring& value);
    [[nodiscard]] const std::vector<std::wstring>& Settings() const noexcept {
        return settings_;
    }
    // The lines, each followed by CR LF.
    [[nodiscard]] std::wstring SettingsText() const;
    // Replaces the lines by those of a text (CR, LF or CR LF separated; empty lines kept).
    void SetSettingsText(const std::wstring& text);

    int AnchorStart = EdgeFromStart;
    int AnchorFinish = EdgeFromEnd;
    // A disabled effect stays in its list and is saved; the processing code passes it over.
    bool Enabled = true;
    // The preset last applied through the editor (informative).
    std::wstring PresetName;

protected:
    // For the constructors of the direct bases and the concrete effects.
    void SetGroup(std::wstring group) {
        group_ = std::move(group);
    }
    // Appends a parameter to the list (the order is part of the effect's identity) and
    // returns it, still owned by the effect.
    template <class P> P* AddParameter(std::unique_ptr<P> parameter) {
        P* p = parameter.get();
        parameters_.push_back(std::move(parameter));
        return p;
    }
    // Inserts a parameter at a position of the list.
    template <class P> P* InsertParameter(int index, std::unique_ptr<P> parameter) {
        P* p = parameter.get();
        parameters_.insert(parameters_.begin() + index, std::move(parameter));
        return p;
    }
    // Removes and returns the parameter at a position.
    std::unique_ptr<Param::Parameter> TakeParameter(int index);

private:
    std::wstring name_;
    std::wstring group_;
    std::unique_ptr<std::vector<std::wstring>> presetNames_; // sorted, unique; built on first use
    std::vector<std::wstring> settings_;
    std::vector<std::unique_ptr<Param::Parameter>> parameters_;
    double start_;
    double finish_;
};

} // namespace Fx
