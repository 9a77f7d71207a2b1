/*
 * Moves settings between a BXRegistry store and the running program. Loading fills the one static
 * grid object behind Grid(), SnapToGrid computes from it, and saving writes it back, with spacing
 * and offset passing through the 64-bit helpers. Startup options go to process-wide switches
 * instead.
 */
#include "shell/options.h"

#include "backends/ffmpeg_libs.h"
#include "backends/videoopener.h"

#include <cfenv>
#include <charconv>
#include <limits>

bool SnapMarkerVisible = false;
bool SoftwareDirectX = false;

int64_t ReadInt64(BXRegistry& store, const std::wstring& name, int64_t def) {
    const std::wstring text = store.ReadString(name, std::wstring());
    if (text.empty()) return def;
    std::string narrow;
    for (wchar_t c : text) {
        // Without this check the cast could turn another character into a digit: U+0131 would be
        // cut to 0x31, which is "1".
        if (c > 0x7F) return def;
        narrow += char(c);
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    // Trailing characters, as in "12a", and numbers beyond 64 bits both give the default.
    if (error != std::errc() || end != narrow.data() + narrow.size()) return def;
    return value;
}

void WriteInt64(BXRegistry& store, const std::wstring& name, int64_t value) {
    if (value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max())
        store.WriteInteger(name, int(value));
    else
        store.WriteString(name, std::to_wstring(value));
}

GridSettings& Grid() noexcept {
    static GridSettings grid;
    return grid;
}

void LoadGridSettings(BXRegistry& options) {
    GridSettings& g = Grid();
    g.visible = options.ReadBool(Opt::GridVisible, false);
    g.snap = options.ReadBool(Opt::GridSnap, false);
    g.spacing = ReadInt64(options, Opt::GridSpacing, 10'000'000);
    g.divisions = std::max(1, options.ReadInteger(Opt::GridDivisions, 1));
    g.offset = ReadInt64(options, Opt::GridOffset, 0);
}

void SaveGridSettings(BXRegistry& options) {
    const GridSettings& g = Grid();
    options.WriteBool(Opt::GridVisible, g.visible);
    options.WriteBool(Opt::GridSnap, g.snap);
    WriteInt64(options, Opt::GridSpacing, g.spacing);
    options.WriteInteger(Opt::GridDivisions, g.divisions);
    WriteInt64(options, Opt::GridOffset, g.offset);
}

Ticks SnapToGrid(Ticks t) noexcept {
    if (SnapMarkerVisible) return t;
    const GridSettings& g = Grid();
    // The division truncates, and a spacing smaller than the divisions gives 0, which the test
    // below keeps from dividing. Spacing 10'000'000 with 4 divisions gives 2'500'000; at offset 0,
    // time 3'800'000 plus half a step is 5'050'000, so it lands on 5'000'000.
    const Ticks step = g.spacing / std::max(1, g.divisions);
    if (g.snap && step > 0 && t > g.offset)
        return g.offset + ((t - g.offset) + (step >> 1)) / step * step;
    return t;
}

void MaskMathErrors(bool mask) noexcept {
    // Unmasking would make every NaN from a file or effect a fatal signal: only masking acts.
    if (mask) fedisableexcept(FE_INVALID | FE_DIVBYZERO);
}

void LoadStartupOptions() {
    BXRegistry options(Opt::Branch);
    if (options.ReadBool(Opt::FPUXIgnore, false)) MaskMathErrors(true);
    // Only ever sets the flag, so a choice already made stays when the stored option is off.
    if (options.ReadBool(Opt::DirectXSoftware, true)) SoftwareDirectX = true;
    QuickTimeFirst().store(options.ReadBool(Opt::QTDecoder, false));
    SetLibavFolder(options.ReadString(Opt::LibavPath, std::wstring()));
}
