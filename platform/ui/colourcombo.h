#pragma once
// A colour combo box: a drop-down of named colours, each with its swatch, plus "Other..." for
// any colour (the colour chooser). The value is an ARGB colour; a colour that has no name is
// shown as "#AARRGGBB" in an item of its own. With alpha off, every colour is opaque.
//
// UI thread only.
#include <QComboBox>

#include <cstdint>
#include <functional>

class ColourCombo : public QComboBox {
public:
    explicit ColourCombo(QWidget* parent = nullptr, bool alpha = true);

    [[nodiscard]] uint32_t Colour() const noexcept { return colour_; }
    // Selects the colour (adding an item for it when it has no name); emits no signal.
    void SetColour(uint32_t argb);

    // Called when the user chose a colour (also when it equals the previous one), however the
    // item was selected.
    void OnChosen(std::function<void(uint32_t)> handler) { chosen_ = std::move(handler); }

private:
    int FindOrAdd(uint32_t argb);
    void OnChosenItem(int index);

    uint32_t colour_ = 0xFF000000;
    bool alpha_;
    int lastIndex_ = 0;
    bool changeTold_ = false;
    std::function<void(uint32_t)> chosen_;
};
