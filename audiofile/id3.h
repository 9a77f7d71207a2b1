#pragma once
// ID3 tags of MPEG audio files: ID3v2.2, 2.3 and 2.4 tags at the start of a file and the
// 128-byte ID3v1 tag at its end are read into a metadata container; a new file gets an ID3v2.3
// tag with a length frame that is completed when writing ends. Frames this code does not know
// are kept whole (from ID3v2.3 tags only, whose frame layout the written tag shares) as raw
// values "BXRaw_ID3Unknown<n>" and written back unchanged.
#include <cstdint>

#include "audiofile/file.h"
#include "audiofile/plugin/bap.h"

// The ID3v1 genre names of genre bytes 0 to 147.
inline constexpr int Id3GenreCount = 148;
extern const char* const Id3GenreNames[Id3GenreCount];

// From the current position: reads an ID3v2 tag (or, when there is none, the ID3v1 tag) into
// the container (null: tags are only skipped). True when a tag was found; the position is then
// after the ID3v2 tag, or unchanged when there is only an ID3v1 tag. False leaves the position
// where it was. Read errors of the file throw Berr::Exception 3.
bool ReadID3Tags(File& file, Bap::Metadata* metadata);
bool SkipID3Tags(File& file);
// Writes an ID3v2.3 tag at offset 0: the tag size, 0 when there was nothing to write, -1 on
// failure. With a size above 0 the file is positioned where the audio begins, and
// `lengthPosition` (when given) is the offset of the length frame.
int WriteID3Tags(File& file, Bap::Metadata* metadata, int64_t* lengthPosition);
// Writes the 23-byte length frame "TLEN" at the current position; false when the length has
// more than 12 digits.
bool WriteID3LengthFrame(File& file, double seconds);
