// Small files that lie about themselves, for the readers' tests and the fuzz
// seeds: pages announced far larger than the bytes that follow, JPEG frames
// hidden from a careless marker walk, damaged segments that a reader should
// step over, and progressive files of endless scans.
#pragma once

#include <cstdint>
#include <vector>

namespace tonecut::test {

// A little-endian TIFF of one page in one strip (or, with `oneTile`, one
// tile) of `stripBytes` bytes (zero), 8 bits a sample, whatever its size
// says.
std::vector<uint8_t> TiffHeaderOnly(uint32_t width, uint32_t height, uint16_t samples, uint16_t compression,
                                    uint32_t stripBytes, bool oneTile = false);

// Appends a PNG chunk of `type` and `data`, with its CRC.
void PutChunk(std::vector<uint8_t>* file, const char* type, const std::vector<uint8_t>& data);

// A PNG that stops after its header and `idat` (no IEND).
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                                   const std::vector<uint8_t>& idat, bool interlaced = false);

#ifdef TONECUT_JPEG_SAMPLES
// A 16 x 16 grey JPEG whose real frame header comes after a second one of
// `width` x `height`, hidden behind 0xFF 0x00 (which is no marker) so that a
// walk that takes 0xFF 0x00 for a marker with a length skips it, while the
// 16 x 16 one sits inside an APP1 segment that the hidden frame's reader
// skips.
std::vector<uint8_t> HiddenFrameJpeg(uint16_t width, uint16_t height);

// Readable JPEGs whose damage libjpeg steps over: junk bytes between two
// segments, a Photoshop APP13 segment whose length stops short of its
// content, an Adobe APP14 segment cut after its name.
enum class SkippedDamage { kJunkBetweenSegments, kShortApp13, kTruncatedApp14 };
std::vector<uint8_t> DamagedButReadableJpeg(SkippedDamage damage);

// A 64 x 64 grey JPEG, sequential or progressive, cut in the middle of its
// image data and ended with an EOI marker, as if the rest had been lost.
std::vector<uint8_t> CutThenEndedJpeg(bool progressive);

// A 16 x 16 grey JPEG whose frame header says `width` x `height`: its data
// runs out after the first blocks, where an EOI marker follows.
std::vector<uint8_t> HugeAnnouncedJpeg(uint16_t width, uint16_t height, bool progressive);

// A complete progressive 16 x 16 grey JPEG followed by `extraScans` more
// scans that each end every block at once (a valid scan that changes
// nothing), before its EOI marker.
std::vector<uint8_t> ManyScanJpeg(int extraScans);
#endif

}  // namespace tonecut::test
