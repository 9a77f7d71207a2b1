/*
 * Lets code that makes sections look up what an earlier opening of the same file found. A Use
 * points a per-thread variable at one PreparedMedia, and the Find functions search that object's
 * maps. Each search stamps the file again, so a changed stamp gives another key and finds nothing.
 */
#include "project/preparedmedia.h"

#include "platform/base/berr.h"
#include "project/filesection.h"
#include "project/host.h"

// What the sections look up while an add made from opened files runs (see Use); no part of
// this file draws, so the tools that read projects link it without the toolkit.
namespace {

thread_local const PreparedMedia* activeMedia = nullptr;

} // namespace

PreparedMedia::Use::Use(const PreparedMedia& media) : previous_(activeMedia) {
    activeMedia = &media;
}

PreparedMedia::Use::~Use() {
    // Putting back the earlier pointer instead of null lets Uses nest, provided they end in
    // reverse order on the thread that began them.
    activeMedia = previous_;
}

bool PreparedMedia::MakeKey(const std::wstring& file, const std::wstring& decoder, Key& key) {
    FileStamp stamp;
    if (!StampFile(file, stamp)) return false;
    key.path = file;
    key.decoder = decoder;
    key.device = stamp.device;
    key.inode = stamp.inode;
    key.size = stamp.size;
    key.seconds = stamp.seconds;
    key.nanoseconds = stamp.nanoseconds;
    return true;
}

const PreparedMedia::Audio* PreparedMedia::FindAudio(const std::wstring& file,
                                                     const std::wstring& decoder) {
    Key key;
    // The cheap tests come first, so the file is not stamped when there is nothing to search.
    if (!activeMedia || activeMedia->audio_.empty() || !MakeKey(file, decoder, key)) return nullptr;
    const auto found = activeMedia->audio_.find(key);
    // The result points into the map, so it must not outlive the PreparedMedia in use.
    return found == activeMedia->audio_.end() ? nullptr : &found->second;
}

const PreparedMedia::Video* PreparedMedia::FindVideo(const std::wstring& file) {
    Key key;
    if (!activeMedia || activeMedia->video_.empty() || !MakeKey(file, std::wstring(), key))
        return nullptr;
    const auto found = activeMedia->video_.find(key);
    return found == activeMedia->video_.end() ? nullptr : &found->second;
}

const PreparedMedia::Picture* PreparedMedia::FindPicture(const std::wstring& file) {
    Key key;
    if (!activeMedia || activeMedia->pictures_.empty() || !MakeKey(file, std::wstring(), key))
        return nullptr;
    const auto found = activeMedia->pictures_.find(key);
    return found == activeMedia->pictures_.end() ? nullptr : &found->second;
}
