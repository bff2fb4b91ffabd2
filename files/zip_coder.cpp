/*
 * Codes and decodes EXR's ZIP and ZIPS scan-line blocks and moves pixels between them and OpenEXR
 * frame buffers. On writing, lines are gathered channel by channel into raw blocks that worker
 * threads predict and deflate; the calling thread then writes them in order and fills in the
 * offset table last. On reading, stored bytes are fetched under a lock, then inflated, unpredicted
 * and scattered outside it. Scratch buffers and libdeflate's coders are kept per thread.
 * WriteZipExr relies on ZipWritable having said yes, while ReadZipPart makes its own checks first.
 */
#include "files/zip_coder.h"

#include <Iex.h>
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfVersion.h>

#if defined(KESTRIN_LIBDEFLATE)
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "host/operator.h"

namespace kestrin::files {

namespace {

// The format's two steps before deflate: the bytes at even offsets first, then those at odd
// offsets, so that the high and low bytes of the values lie apart; then each byte replaced by
// its difference from the one before, plus 128. Sixteen bytes at a time with SSE2, which every
// x86-64 machine has: these loops are a quarter of a block's decoding when written byte by byte.
void Predict(const char* raw, size_t n, unsigned char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(raw);
  unsigned char* even = out;
  // With an odd n the first half gets the extra byte. Five bytes 10 20 30 40 50 become 10 30 50
  // then 20 40, and after the differences 10 148 148 98 148.
  unsigned char* odd = out + (n + 1) / 2;
  size_t i = 0;
#if defined(__SSE2__)
  // The pack below clamps each 16-bit value to 0..255, so words are masked first, or shifted down
  // for the odd bytes; a high byte left in place would turn the result into 255 or 0.
  const __m128i low = _mm_set1_epi16(0x00ff);
  for (; i + 32 <= n; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even + i / 2),
                     _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + i / 2),
                     _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
#endif
  for (; i + 1 < n; i += 2) {
    even[i / 2] = in[i];
    odd[i / 2] = in[i + 1];
  }
  if (i < n) even[i / 2] = in[i];
  // From the end back, so that each byte's predecessor is still the original when it is read.
  size_t k = n;
#if defined(__SSE2__)
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  // Each step reads one byte below the sixteen it changes, so at least 17 must remain. Both loads
  // come before the store, and bytes below the group are left as they were for the next step.
  for (; k >= 17; k -= 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + k - 16));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + k - 17));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k - 16),
                     _mm_add_epi8(_mm_sub_epi8(cur, prev), bias));
  }
#endif
  // Stops at the second byte: the first has no predecessor and is kept as it is.
  for (; k >= 2; --k) out[k - 1] = static_cast<unsigned char>(out[k - 1] - out[k - 2] + 128);
}

// Predict undone: the running sum, then the two halves woven together again.
void Unpredict(unsigned char* t, size_t n, char* raw) {
  size_t k = 1;
#if defined(__SSE2__)
  if (n > 0) {
    // Bytes wrap at 256, so adding 128 takes off the 128 that Predict added.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    unsigned char carry = t[0];
    for (; k + 16 <= n; k += 16) {
      __m128i x = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k)), bias);
      // Four shifted additions make a running sum within the sixteen bytes: 1 1 1 1 becomes 1 2 2
      // 2 after the first and 1 2 3 4 after the second. The carry then adds the last byte decoded
      // before this group.
      x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
      x = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(carry)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + k), x);
      // The high half of the last word is byte 15, from which the next group continues.
      carry = static_cast<unsigned char>(_mm_extract_epi16(x, 7) >> 8);
    }
  }
#endif
  // Here t[k - 1] must be decoded already, so the sum runs upwards where Predict runs downwards.
  for (; k < n; ++k) t[k] = static_cast<unsigned char>(t[k - 1] + t[k] - 128);
  const unsigned char* even = t;
  // Must split where Predict does, with the extra byte of an odd n in the even half.
  const unsigned char* odd = t + (n + 1) / 2;
  auto* out = reinterpret_cast<unsigned char*>(raw);
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 32 <= n; i += 32) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(even + i / 2));
    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(odd + i / 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(e, o));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), _mm_unpackhi_epi8(e, o));
  }
#endif
  for (; i + 1 < n; i += 2) {
    out[i] = even[i / 2];
    out[i + 1] = odd[i / 2];
  }
  if (i < n) out[i] = even[i / 2];
}

// Brings a level onto zlib's 0 to 9: -1 gives 6 and 12 gives 9. The cap matters with libdeflate
// too, whose own scale goes higher.
int ZlibLevel(int level) {
  return level < 0 ? 6 : std::min(level, 9);
}

#if defined(KESTRIN_LIBDEFLATE)
// One compressor per thread and level, one decompressor per thread: libdeflate's are not to be
// shared between threads, and making one costs more than a small block's coding.
struct Coders {
  int level = -1;
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor{
      nullptr, libdeflate_free_compressor};
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor{
      nullptr, libdeflate_free_decompressor};
};
thread_local Coders coders;

// The deflated size, or 0 when it is not smaller than `room`.
size_t Deflate(const unsigned char* in, size_t n, int level, char* out, size_t room) {
  // A compressor is bound to its level when it is made, so a change of level replaces it.
  if (!coders.compressor || coders.level != level) {
    coders.compressor.reset(libdeflate_alloc_compressor(level));
    if (!coders.compressor) throw std::bad_alloc();
    coders.level = level;
  }
  return libdeflate_zlib_compress(coders.compressor.get(), in, n, out, room);
}

bool Inflate(const char* in, size_t n, unsigned char* out, size_t size) {
  if (!coders.decompressor) {
    coders.decompressor.reset(libdeflate_alloc_decompressor());
    if (!coders.decompressor) throw std::bad_alloc();
  }
  // Once the size is asked for, a stream that ends early still counts as a success, hence the
  // comparison: a block must fill its raw size exactly.
  size_t got = 0;
  return libdeflate_zlib_decompress(coders.decompressor.get(), in, n, out, size, &got) ==
             LIBDEFLATE_SUCCESS &&
         got == size;
}
#else
size_t Deflate(const unsigned char* in, size_t n, int level, char* out, size_t room) {
  // compress2 takes the room from size and leaves the written length in it. A result that does not
  // fit is an error and becomes 0.
  uLongf size = room;
  if (compress2(reinterpret_cast<Bytef*>(out), &size, in, n, level) != Z_OK) return 0;
  return size;
}

bool Inflate(const char* in, size_t n, unsigned char* out, size_t size) {
  uLongf got = size;
  return uncompress(out, &got, reinterpret_cast<const Bytef*>(in), n) == Z_OK && got == size;
}
#endif

// Scratch for the predicted bytes of the block in hand. Its capacity is kept between blocks, and
// each user resizes it first.
thread_local std::vector<unsigned char> predicted;

size_t SampleBytes(Imf::PixelType t) {
  return t == Imf::HALF ? 2 : 4;
}

int BlockLines(Imf::Compression c) {
  // Anything but ZIPS gets 16, so other compressions must be ruled out before this is called.
  return c == Imf::ZIPS_COMPRESSION ? 1 : 16;
}

// Slice addresses as OpenEXR forms them, base + x * xStride + y * yStride, modulo 2^64: the
// strides may be negative (rows handed over bottom-up) and the base lie outside the buffer.
char* SliceAt(const Imf::Slice& s, int x, int y) {
  return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(s.base) +
                                 static_cast<uint64_t>(static_cast<int64_t>(x)) * s.xStride +
                                 static_cast<uint64_t>(static_cast<int64_t>(y)) * s.yStride);
}

// One channel, kept in the header's order, which is the order of its samples within a line. The
// slice points into the caller's frame buffer and must not outlive it.
struct Coded {
  std::string name;
  Imf::PixelType fileType;
  const Imf::Slice* slice;  // null: in the file, not read
};

// Little-endian whatever the host, as the format stores its numbers.
void PutInt32(Imf::OStream& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  const char b[4] = {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                     static_cast<char>(u >> 24)};
  out.write(b, 4);
}

void PutUint64(Imf::OStream& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.write(b, 8);
}

// Names over 31 characters need a flag in the version word, which comes before the header, so
// attributes, their types and channels are searched first.
bool UsesLongNames(const Imf::Header& header) {
  for (auto it = header.begin(); it != header.end(); ++it)
    if (std::strlen(it.name()) > 31 || std::strlen(it.attribute().typeName()) > 31) return true;
  for (auto it = header.channels().begin(); it != header.channels().end(); ++it)
    if (std::strlen(it.name()) > 31) return true;
  return false;
}

}  // namespace

const char* ZipDeflateLibrary() {
#if defined(KESTRIN_LIBDEFLATE)
  return "libdeflate";
#else
  return "zlib";
#endif
}

void ZipPackBlock(const char* raw, size_t size, int level, std::vector<char>& packed) {
  packed.resize(size);
  if (size == 0) return;
  predicted.resize(size);
  Predict(raw, size, predicted.data());
  // Room of size - 1 makes an equal-sized result fail. ZipUnpackBlock takes a stored size equal to
  // the raw size to mean uncompressed, so a deflated block must never have it.
  const size_t n = Deflate(predicted.data(), size, ZlibLevel(level), packed.data(), size - 1);
  if (n > 0 && n < size) {
    packed.resize(n);
  } else {
    std::memcpy(packed.data(), raw, size);
  }
}

// Tells the two stored forms apart by size alone. A refused block leaves raw untouched, since
// inflating goes to the scratch buffer first.
bool ZipUnpackBlock(const char* packed, size_t size, char* raw, size_t rawSize) {
  if (size == rawSize) {
    std::memcpy(raw, packed, size);
    return true;
  }
  if (size > rawSize) return false;
  predicted.resize(rawSize);
  if (!Inflate(packed, size, predicted.data(), rawSize)) return false;
  Unpredict(predicted.data(), rawSize, raw);
  return true;
}

bool ZipWritable(const Imf::Header& header, const Imf::FrameBuffer& pixels) {
  if (header.hasType() && header.type() != Imf::SCANLINEIMAGE) return false;
  if (header.hasTileDescription()) return false;
  if (header.compression() != Imf::ZIP_COMPRESSION && header.compression() != Imf::ZIPS_COMPRESSION)
    return false;
  // WriteZipExr writes its blocks from the top line down and knows no other order.
  if (header.lineOrder() != Imf::INCREASING_Y) return false;
  const Imath::Box2i& dw = header.dataWindow();
  if (dw.isEmpty()) return false;
  for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
    const Imf::Channel& c = it.channel();
    // Each channel needs a slice because WriteZipExr follows the pointer without asking. Slices
    // that match no channel are not looked at.
    const Imf::Slice* s = pixels.findSlice(it.name());
    if (c.xSampling != 1 || c.ySampling != 1 || !s || s->xSampling != 1 || s->ySampling != 1)
      return false;
    if (s->type != c.type && !(s->type == Imf::FLOAT && c.type == Imf::HALF)) return false;
  }
  return true;
}

// Needs a header and buffer that ZipWritable accepts, and a stream that can seek back to the
// table.
void WriteZipExr(Imf::OStream& out, const Imf::Header& header, const Imf::FrameBuffer& pixels) {
  header.sanityCheck();
  std::vector<Coded> channels;
  size_t lineBytes = 0;
  const Imath::Box2i& dw = header.dataWindow();
  // The data window includes both its corners, so 0 to 1919 is 1920 pixels.
  const int W = dw.max.x - dw.min.x + 1, H = dw.max.y - dw.min.y + 1;
  for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
    channels.push_back({it.name(), it.channel().type, pixels.findSlice(it.name())});
    lineBytes += static_cast<size_t>(W) * SampleBytes(it.channel().type);
  }
  const int lines = BlockLines(header.compression());
  // Rounds up for a short last block: 1080 lines in ZIP give 67 full blocks and one of 8 lines, 68
  // in all.
  const int blocks = H / lines + (H % lines != 0);
  const int level = header.zipCompressionLevel();

  PutInt32(out, Imf::MAGIC);
  PutInt32(out, Imf::EXR_VERSION | (UsesLongNames(header) ? Imf::LONG_NAMES_FLAG : 0));
  header.writeTo(out);
  // Offsets are known only once the blocks are written, so zeros hold the table's place until
  // then.
  const uint64_t tableAt = out.tellp();
  std::vector<uint64_t> offsets(static_cast<size_t>(blocks), 0);
  for (uint64_t offset : offsets) PutUint64(out, offset);

  // Blocks coded a batch at a time on the worker threads and written in order between
  // batches: what waits to be written is a batch, each block at its stored size, not the frame.
  constexpr int kBatch = 32;
  std::vector<std::vector<char>> packed(static_cast<size_t>(std::min(kBatch, blocks)));
  for (int first = 0; first < blocks; first += kBatch) {
    const int n = std::min(kBatch, blocks - first);
    host::ForEachChunk(n, [&](int i) {
      const int b = first + i;
      const int y0 = dw.min.y + b * lines, y1 = std::min(dw.max.y + 1, y0 + lines);
      thread_local std::vector<char> raw, coded;
      raw.resize(lineBytes * static_cast<size_t>(y1 - y0));
      char* to = raw.data();
      // The format's layout in a block: line after line, and within a line all samples of one
      // channel before the next channel.
      for (int y = y0; y < y1; ++y) {
        for (const Coded& c : channels) {
          const Imf::Slice& s = *c.slice;
          const char* at = SliceAt(s, dw.min.x, y);
          if (s.type == c.fileType) {
            const size_t bytes = SampleBytes(c.fileType);
            for (int x = 0; x < W; ++x, to += bytes, at += s.xStride) std::memcpy(to, at, bytes);
          } else {  // float values into a half channel, rounded as OpenEXR rounds them
            for (int x = 0; x < W; ++x, to += 2, at += s.xStride) {
              float v;
              std::memcpy(&v, at, sizeof v);
              const uint16_t bits = Imath::half(v).bits();
              to[0] = static_cast<char>(bits);
              to[1] = static_cast<char>(bits >> 8);
            }
          }
        }
      }
      ZipPackBlock(raw.data(), raw.size(), level, coded);
      // Copies just the coded bytes, while coded keeps its larger capacity for this thread's next
      // block.
      packed[static_cast<size_t>(i)].assign(coded.begin(), coded.end());
    });
    for (int i = 0; i < n; ++i) {
      std::vector<char>& data = packed[static_cast<size_t>(i)];
      // Taken before the block's own y and size, because the table points to those and not to the
      // data.
      offsets[static_cast<size_t>(first + i)] = out.tellp();
      PutInt32(out, dw.min.y + (first + i) * lines);
      PutInt32(out, static_cast<int32_t>(data.size()));
      out.write(data.data(), static_cast<int>(data.size()));
      // Gives the memory back, which clear() would keep.
      std::vector<char>().swap(data);
    }
  }
  const uint64_t end = out.tellp();
  out.seekp(tableAt);
  for (uint64_t offset : offsets) PutUint64(out, offset);
  // Leaves the stream after the last block, not after the table.
  out.seekp(end);
}

bool ReadZipPart(Imf::MultiPartInputFile& file, int part, const Imf::FrameBuffer& pixels,
                 int threads) {
  const Imf::Header& header = file.header(part);
  if (header.hasType() && header.type() != Imf::SCANLINEIMAGE) return false;
  if (header.hasTileDescription()) return false;
  if (header.compression() != Imf::ZIP_COMPRESSION && header.compression() != Imf::ZIPS_COMPRESSION)
    return false;
  const Imath::Box2i& dw = header.dataWindow();
  if (dw.isEmpty()) return false;
  const int W = dw.max.x - dw.min.x + 1;
  std::vector<Coded> channels;
  size_t lineBytes = 0;
  for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
    const Imf::Channel& c = it.channel();
    if (c.xSampling != 1 || c.ySampling != 1) return false;
    // A channel without a slice is kept with a null pointer, as its bytes still take up room in
    // each line.
    const Imf::Slice* s = pixels.findSlice(it.name());
    if (s && (s->type != Imf::FLOAT || s->xSampling != 1 || s->ySampling != 1)) return false;
    channels.push_back({it.name(), c.type, s});
    lineBytes += static_cast<size_t>(W) * SampleBytes(c.type);
  }
  // A slice with no channel behind it would need its fill value written, which this path does not
  // do.
  for (auto it = pixels.begin(); it != pixels.end(); ++it)
    if (!header.channels().findChannel(it.name())) return false;

  Imf::InputPart in(file, part);
  std::mutex reading;  // the part hands out one block's bytes at a time
  const int lines = BlockLines(header.compression());
  // In 64 bits, because the difference of two int corners can overflow an int.
  const long long height = static_cast<long long>(dw.max.y) - dw.min.y + 1;
  const int blocks = static_cast<int>(height / lines + (height % lines != 0));
  host::WithThreadCount(std::max(1, threads), [&] {
    host::ForEachChunk(blocks, [&](int b) {
      const int y0 = dw.min.y + b * lines;
      const int y1 = static_cast<int>(std::min<long long>(dw.max.y + 1LL, y0 + 1LL * lines));
      thread_local std::vector<char> packed, raw;
      {
        // The lock covers the copy too: data points to memory held by the part, which the next
        // call may reuse.
        std::lock_guard lock(reading);
        const char* data = nullptr;
        int size = 0;
        in.rawPixelData(y0, data, size);
        if (size < 0 || (size > 0 && !data)) throw Iex::InputExc("a block of lines is missing");
        packed.assign(data, data + size);
      }
      raw.resize(lineBytes * static_cast<size_t>(y1 - y0));
      if (!ZipUnpackBlock(packed.data(), packed.size(), raw.data(), raw.size()))
        throw Iex::InputExc("the block of lines at y " + std::to_string(y0) +
                            " does not decompress to its size");
      const char* from = raw.data();
      for (int y = y0; y < y1; ++y) {
        for (const Coded& c : channels) {
          const size_t bytes = SampleBytes(c.fileType);
          // Steps over the samples of an unread channel, or the next channel would start at the
          // wrong byte.
          if (!c.slice) {
            from += bytes * static_cast<size_t>(W);
            continue;
          }
          const Imf::Slice& s = *c.slice;
          char* at = SliceAt(s, dw.min.x, y);
          for (int x = 0; x < W; ++x, from += bytes, at += s.xStride) {
            float v;
            if (c.fileType == Imf::FLOAT) {
              std::memcpy(&v, from, sizeof v);
            } else if (c.fileType == Imf::HALF) {
              Imath::half h;
              // Without the unsigned casts a low byte of 0x80 or more would be sign-extended and
              // overwrite the high byte.
              h.setBits(static_cast<uint16_t>(static_cast<unsigned char>(from[0]) |
                                              static_cast<unsigned char>(from[1]) << 8));
              v = static_cast<float>(h);
            } else {
              // Whole numbers above 2^24 are rounded to the nearest float: 16777217 becomes
              // 16777216.
              uint32_t u;
              std::memcpy(&u, from, sizeof u);
              v = static_cast<float>(u);
            }
            std::memcpy(at, &v, sizeof v);
          }
        }
      }
    });
  });
  return true;
}

}  // namespace kestrin::files
