#pragma once
// Media files opened ahead of an add, off the window thread: what opening each file found (a
// sound's rate, channels, format and length; a video's size, picture rate, length and sound;
// or the error that refused it). While a PreparedMedia is in use on the window thread, the
// audio and video sections made there of those files take what it found instead of opening
// the files again, so a long recording is placed without the window waiting for its reader.
// A file that changed since (another identity, size or modification time) is opened afresh.
#include "project/ticks.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <tuple>

class PreparedMedia {
public:
    // How the add command opens its files: whichever of picture, video and sound opens it
    // (a video's sound probed without a hint), a video with its sound (opened with the video's
    // hint), a sound alone, or a picture (its header read and a small decode tried).
    enum class As { Any, Video, Audio, Image };

    struct Audio {
        int error = 0; // the open's error; the rest holds when 0
        int rate = 0, channels = 0, flags = 0;
        int64_t frames = 0;
    };
    struct Video {
        int error = 0; // the open's error; the rest holds when 0
        int width = 0, height = 0, kind = 0;
        double frameRate = 0, seconds = 0;
        bool variableBitRate = false, hasAudio = false;
        std::wstring audioHint;
    };
    struct Picture {
        int error = 0;             // the open's error (a picture too large has none)
        int width = 0, height = 0; // as shown, turned upright
        bool tooLarge = false;     // see PictureFacts
    };

    // Any thread, one at a time: opens `file` as an add command of kind `as` does.
    void Open(const std::wstring& file, As as);
    // Any thread, one at a time: opens the files the sections of a project document name as
    // its load opens them (sound, video and picture sections; each file once), in the order
    // the load reads them. `opened` counts the files done; once `stop` is set no further file
    // is begun, but the first is always opened (the load reads it before it sees a cancel).
    void OpenProjectFiles(pugi::xml_node root, const std::atomic<bool>& stop,
                          std::atomic<int>& opened);
    // How many files OpenProjectFiles opens for the document at most.
    [[nodiscard]] static int CountProjectFiles(pugi::xml_node root);

    // Opens a sound or a video as the sections do (throws what the open throws). Any thread.
    static Audio OpenAudio(const std::wstring& file, const std::wstring& decoder);
    static Video OpenVideo(const std::wstring& file);
    // Reads a picture's header and decodes it small, as a still section does. Any thread.
    static Picture OpenPicture(const std::wstring& file);

    // What the PreparedMedia in use on this thread found for the file as it is now; null when
    // none is in use, it did not open the file so, or the file changed since.
    static const Audio* FindAudio(const std::wstring& file, const std::wstring& decoder);
    static const Video* FindVideo(const std::wstring& file);
    static const Picture* FindPicture(const std::wstring& file);

    // While one lives, the sections made on its thread take what `media` found.
    class Use {
    public:
        explicit Use(const PreparedMedia& media);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        const PreparedMedia* previous_;
    };

private:
    struct Key {
        std::wstring path, decoder;
        uint64_t device = 0, inode = 0;
        int64_t size = 0, seconds = 0, nanoseconds = 0;
        bool operator<(const Key& o) const {
            return std::tie(path, decoder, device, inode, size, seconds, nanoseconds) <
                   std::tie(o.path, o.decoder, o.device, o.inode, o.size, o.seconds, o.nanoseconds);
        }
    };
    static bool MakeKey(const std::wstring& file, const std::wstring& decoder, Key& key);
    void AddAudio(const std::wstring& file, const std::wstring& decoder);

    std::map<Key, Audio> audio_;
    std::map<Key, Video> video_;
    std::map<Key, Picture> pictures_;
};
