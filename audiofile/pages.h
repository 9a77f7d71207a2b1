#pragma once
// Options pages of formats, as the audio library sees them: the page interface a host embeds in
// its own dialog, and the makers of the library's two pages (custom raw attributes, MP3
// encoding) and of its configuration dialog.
//
// The pages are widgets, and this library draws with QtGui only: the widget library
// audiofile_ui makes them and installs its makers here (InstallAudioLibraryPages). Without it
// no format offers a page and the configuration dialog does not open. Pages are made, used and
// closed on the UI thread.
class QWidget;
class BXAudio;
class RawFormat;

namespace Bbase {

// An options page, owned by the file object that made it (PluginObject::CreatePage) and ended
// through Close. The order of the virtual operations is part of the plug-in contract.
class Page {
public:
    virtual ~Page();                                            // slot 0
    virtual void Close() { delete this; }                       // slot 1: ends and frees the page
    virtual QWidget* Form() = 0;                                // slot 2: the window to embed
    virtual void Show() = 0;                                    // slot 3
    virtual void Hide() = 0;                                    // slot 4
    virtual const wchar_t* HelpPage() const { return nullptr; } // slot 5
    virtual void Reserved6() {}                                 // slot 6
    // Validates the controls and stores them into the owner's settings; false keeps the
    // host's dialog open.
    virtual bool Apply() { return true; } // slot 7
    // Fits the page into the host's area.
    virtual void Place(int /*width*/, int /*height*/) {} // slot 8
    virtual int Width() const = 0;                       // slot 9
    virtual int Height() const = 0;                      // slot 10
    virtual int Flags() const { return 0; }              // slot 11
};

} // namespace Bbase

// The MP3 encoding settings the MP3 page edits; the MPEG format keeps them.
struct Mp3Settings {
    enum : int { FlagVbr = 0x2 };                                             // bits of `flags`
    enum : int { Private = 0x1, Crc = 0x2, Copyright = 0x4, Original = 0x8 }; // headerFlags
    int rate = 44100;
    int bitRate = 128000;
    int maxBitRate = 128000;
    int vbrQuality = 0; // 0 to 9
    int flags = 0;
    int channelMode = 0; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int headerFlags = Original;
};

// What the widget library installs.
struct AudioPageMakers {
    // `slot` is the owner's page pointer, cleared when the page closes.
    Bbase::Page* (*newRawPage)(BXAudio* owner, Bbase::Page** slot, RawFormat* format) = nullptr;
    Bbase::Page* (*newMp3Page)(BXAudio* owner, Bbase::Page** slot, Mp3Settings* settings) = nullptr;
    void (*updateControls)(Bbase::Page* page) = nullptr;
    bool (*configure)(QWidget* parent) = nullptr;
};

void SetAudioPageMakers(const AudioPageMakers& makers);

// The raw format's page ("Custom Raw Attributes") editing `format`, or null without the widget
// library. The owner stores the result in its page pointer, which `slot` points to.
Bbase::Page* NewRawPage(BXAudio* owner, Bbase::Page** slot, RawFormat& format);
// The MP3 page editing `settings`, or null without the widget library.
Bbase::Page* NewMP3Page(BXAudio* owner, Bbase::Page** slot, Mp3Settings& settings);
// Refreshes a page of the library from its settings (after the owner loaded new ones).
void UpdatePageControls(Bbase::Page* page);

// The built-in module's configure callback: shows the library's configuration dialog modally
// and saves the settings on OK. True when the change needs a restart of the program.
bool ConfigureAudioLibrary(void* parent);
