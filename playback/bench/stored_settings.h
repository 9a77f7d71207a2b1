#pragma once
// The "Video Settings" the fuse benchmarks run projtool with: a settings store of their own
// (XDG_CONFIG_HOME in their folder) holding the MP4 choices of the reference command: 640 x 360
// (or the resolution named) at 30 frames per second, 2 Mbit/s, stereo AAC at 44.1 kHz and
// 128 kbit/s, letterboxed.
#include <filesystem>
#include <fstream>
#include <string>

// Writes the store under `dir` and returns the environment prefix for projtool's command line.
inline std::string
StoreBenchVideoSettings(const std::string& dir,
                        const std::string& resolution = "360p (640 x 360, 16:9)") {
    const std::string config = dir + "/config";
    std::filesystem::create_directories(config + "/Clipmere");
    std::ofstream(config + "/Clipmere/Registry.xml")
        << "<?xml version=\"1.0\"?>\n<Registry><Key Name=\"Software\"><Key Name=\"Brevix\">"
           "<Key Name=\"Clipmere\"><Key Name=\"Video Settings\"><Key Name=\"MP4 video\">"
           "<Value Name=\"Preset\" Type=\"String\">Custom...</Value>"
           "<Value Name=\"Resolution\" Type=\"String\">"
        << resolution
        << "</Value>"
           "<Value Name=\"Aspect ratio\" Type=\"String\">Letterbox</Value>"
           // Numbers as the store keeps floats: eight bytes, lowest first, in hexadecimal.
           "<Value Name=\"Frame rate\" Type=\"Binary\">0000000000003E40</Value>"
           "<Value Name=\"Video bitrate\" Type=\"Binary\">0000000000409F40</Value>"
           "<Value Name=\"Channels\" Type=\"String\">Stereo</Value>"
           "<Value Name=\"Sampling rate\" Type=\"String\">44100 Hz</Value>"
           "<Value Name=\"Audio bitrate\" Type=\"String\">128 kbps</Value>"
           "</Key></Key></Key></Key></Key></Registry>\n";
    return "XDG_CONFIG_HOME='" + config + "' ";
}
