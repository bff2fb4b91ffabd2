// EXR's ZIP and ZIPS scan-line blocks coded here rather than by OpenEXR's own zlib coder: the
// block's bytes interleaved and run through the format's byte predictor, then deflated in a
// zlib stream, with libdeflate where the build found it (zlib otherwise). The files are the
// format's own: OpenEXR and every other reader read them to the same pixels.
//
// Measured on a 3840x2160 float frame (bench/frame_phases), one core: zlib's deflate and
// inflate were most of a ZIP frame's time; libdeflate takes well under half of it at the same
// level and writes files no larger.
#pragma once

#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfMultiPartInputFile.h>

#include <cstddef>
#include <vector>

namespace kestrin::files {

// "libdeflate" or "zlib": the deflate this build codes ZIP blocks with.
const char* ZipDeflateLibrary();

// One block's bytes as stored: `raw` predicted and deflated at `level` (zlib's scale, a
// negative level its default), or `raw` itself when deflating does not make it smaller, as
// the format asks.
void ZipPackBlock(const char* raw, size_t size, int level, std::vector<char>& packed);
// The raw bytes of a stored block whose raw size is `rawSize`: false when `packed` is not such
// a block.
bool ZipUnpackBlock(const char* packed, size_t size, char* raw, size_t rawSize);

// Whether WriteZipExr writes this header and frame buffer: one scan-line part in ZIP or ZIPS,
// in increasing y, every channel sampled at every pixel and given by a slice of its own type
// (or a float slice for a half channel).
bool ZipWritable(const Imf::Header& header, const Imf::FrameBuffer& pixels);
// The whole file: header, offset table and every block, on the host's worker threads.
void WriteZipExr(Imf::OStream& out, const Imf::Header& header, const Imf::FrameBuffer& pixels);

// Reads every scan line of `part` into `pixels`, as InputPart::readPixels would, when the part
// is ZIP or ZIPS and every slice is a float slice of a channel the part holds at every pixel,
// decoding blocks on the host's worker threads, at most `threads` at once. Returns false,
// having read nothing, for any other part.
bool ReadZipPart(Imf::MultiPartInputFile& file, int part, const Imf::FrameBuffer& pixels,
                 int threads);

}  // namespace kestrin::files
