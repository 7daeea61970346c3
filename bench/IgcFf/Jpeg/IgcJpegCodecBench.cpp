// Decode and encode of RGB images at quality 75 through the engine's
// libjpeg glue and through the JPEG-encoded buffer (IrsRasDecoded of an
// IrsBuf_Jpeg, IrsJpegEncode of a raster view), against the plain library on
// the same bytes (in-process, memory source and destination), and against
// djpeg/cjpeg and single-threaded vips jpegload/jpegsave processes on the
// same files (vips decodes with smooth upsampling, the others without).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "BenchRatio.h"
#include "Igc/IgcAllocator.h"
#include "IgcFf/Jpeg/IgcJpegCompressor.h"
#include "IgcFf/Jpeg/IgcJpegDecompressor.h"
#include "IgcFf/Jpeg/IgcJpegDstMem.h"
#include "IgcFf/Jpeg/IgcJpegSrcMem.h"
#include "IgcFf/Jpeg/IrsBuf_Jpeg.h"
#include "IgcFf/Jpeg/IrsBuf_JpegCompressor.h"
#include "Irs/IrsBufAccess.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a repeatable n x n picture, rows packed at n * 3 bytes. The fixed seed gives the same
// pixels, and so the same JPEG size, on each run, which keeps timings of different runs
// comparable.
Bytes image(int n) {
  Bytes out(static_cast<std::size_t>(n) * n * 3);
  unsigned seed = 12345;
  std::size_t i = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      for (int c = 0; c < 3; ++c) {
        // A linear congruential step in unsigned arithmetic, where overflow wraps by definition.
        // The noise is taken from bits 16 to 19, as the low bits of such a generator repeat
        // quickly.
        seed = seed * 1103515245u + 12345u;
        // A slope plus noise of 0 to 15. The weights of x and y add up to 4 in each channel: at x
        // = 4, y = 8 the slope is 28 >> 2 = 7 in channel 0 and 20 >> 2 = 5 in channel 2. The cast
        // keeps the low 8 bits, so a large picture repeats the slope as a sawtooth.
        out[i++] = static_cast<unsigned char>(((x * (c + 1) + y * (3 - c)) >> 2) + ((seed >> 16) & 15));
      }
  return out;
}

// The encoded size; the bytes too when keep is given.
std::size_t plainEncode(const Bytes& rgb, int n, Bytes* keep = nullptr) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error, so no call below returns a
  // failure to check.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Null and 0 tell jpeg_mem_dest to allocate the output with malloc and to grow it as needed. The
  // block then belongs to this function.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = c.image_height = static_cast<JDIMENSION>(n);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also load the standard
  // quantisation tables, so the quality has to come after them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // The cast is only for the library's non-const row type; compression reads the row. Row 2 at n
    // = 256 starts at byte 2 * 256 * 3 = 1536.
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(c.next_scanline) * n * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  // Finishing flushes the last bytes and stores the final address and length in buf and size, so
  // neither may be read before this call.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Destroying the compressor does not free the output block, so it can still be copied here,
  // before the free below.
  if (keep) keep->assign(buf, buf + size);
  std::free(buf);
  return size;
}

// Out chooses where the pixels land: it needs resize(bytes) and a data() that is valid afterwards.
// The benchmarks use this to run one decode into reused, fresh, offset or cleared memory.
template <class Out>
void plainDecode(const Bytes& jpeg, Out& out) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  // The library reads the bytes in place, so jpeg must stay alive and unchanged until the decode
  // has finished.
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  // Reading the header resets the decode options to their defaults and starting the decode fixes
  // them, so the option can only be set between the two.
  d.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&d);
  // The output width and component count are filled in by jpeg_start_decompress, so the block
  // can't be sized earlier.
  const std::size_t stride = static_cast<std::size_t>(d.output_width) * d.output_components;
  out.resize(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[16];
    // Pointers past the picture's end repeat the last row, so none leaves the block. With 256 rows
    // and output_scanline at 250, i = 5 gives row 255 and i = 6 to 15 give row 255 again. The loop
    // condition keeps the unsigned subtraction from going below zero.
    for (int i = 0; i < 16; ++i) rows[i] = out.data() + (d.output_scanline + std::min<JDIMENSION>(i, d.output_height - 1 - d.output_scanline)) * stride;
    // The library may deliver fewer than 16 rows. It advances output_scanline by the number
    // delivered, and the next pass builds its pointers from there.
    jpeg_read_scanlines(&d, rows, 16);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

// The same steps as plainDecode through the engine's classes. Out needs size() here as well, which
// PlacedOut has but HeapBlock and OffsetBlock do not, so those two serve the plain side only.
template <class Out>
void oursDecode(const Bytes& jpeg, Out& out) {
  IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
  d.readHeader();
  d.start();
  // Taken after start(), in the same order as on the plain side, and again without padding between
  // rows.
  const std::size_t stride = static_cast<std::size_t>(d.outputWidth()) * d.outputComponents();
  out.resize(stride * static_cast<std::size_t>(d.outputHeight()));
  d.readRows(out.data(), static_cast<std::ptrdiff_t>(stride), d.outputHeight(), out.size());
  d.finish();
}

IgcJpegDstMem::Buffer oursEncode(const Bytes& rgb, int n) {
  // Held here and declared before the compressor, so the destination outlives it and can still be
  // asked for its bytes at the end.
  IgcSmartPointer<IgcJpegDstMem> dst(new IgcJpegDstMem);
  IgcJpegCompressor c(dst.get());
  c.setImage(n, n, 3, JCS_RGB);
  c.setQuality(75);
  c.start();
  c.writeRows(rgb.data(), n * 3, n);
  c.finish();
  // Taken only after finish(), once the compressor has written the end of the stream.
  return dst->take();
}

// The inputs for one picture size: the pixels and their JPEG in memory, the same as files for the
// processes, and the same as engine objects for the buffer benchmarks.
struct Fixture {
  Bytes rgb, jpeg;
  std::string ppm, jpg, v;
  IgcSmartPointer<IgcBufBase> stream;
  IrsRas raster;
};

// Builds the inputs of a size on its first use and returns the same object from then on. There are
// two slots, one for 256 and one for everything else, so n must be 256 or 4096. The benchmarks
// call it ahead of their loops, which keeps the setup out of the times.
const Fixture& fixture(int n) {
  static Fixture f256, f4096;
  Fixture& f = n == 256 ? f256 : f4096;
  // Empty pixels mark a slot that has not been built yet.
  if (f.rgb.empty()) {
    f.rgb = image(n);
    plainEncode(f.rgb, n, &f.jpeg);
    const auto dir = std::filesystem::temp_directory_path();
    f.ppm = (dir / ("igcjpeg-bench-" + std::to_string(n) + ".ppm")).string();
    f.jpg = (dir / ("igcjpeg-bench-" + std::to_string(n) + ".jpg")).string();
    std::ofstream p(f.ppm, std::ios::binary);
    p << "P6\n" << n << " " << n << "\n255\n";
    p.write(reinterpret_cast<const char*>(f.rgb.data()), static_cast<std::streamsize>(f.rgb.size()));
    std::ofstream(f.jpg, std::ios::binary).write(reinterpret_cast<const char*>(f.jpeg.data()), static_cast<std::streamsize>(f.jpeg.size()));
    // vips' own format of the same pixels, the source of its encoder.
    f.v = (dir / ("igcjpeg-bench-" + std::to_string(n) + ".v")).string();
    const std::string make = "vips copy " + f.ppm + " " + f.v;
    if (std::system(make.c_str()) != 0) f.v.clear();
    // An engine-side copy of the JPEG bytes. It is filled before freeze(), and the encoded rasters
    // of the three buffer decode benchmarks are then all made over this one stream.
    f.stream = IgcBufBase::create(IgcBufSpec(static_cast<int>(f.jpeg.size()), 8));
    std::memcpy(f.stream->rwData(), f.jpeg.data(), f.jpeg.size());
    f.stream->freeze();
    f.raster = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, n, n)));
    IrsBufWriteAccess<unsigned char> acc;
    acc.openWhole(f.raster);
    // One copy for the whole picture, which relies on the raster's rows being packed as in rgb: n
    // * 3 bytes each, 768 at n = 256.
    std::memcpy(acc.ptr(), f.rgb.data(), f.rgb.size());
    acc.end();
  }
  return f;
}

// An output block 16 bytes past a 64-byte boundary on both sides of the glue
// pair, so that libjpeg takes the same store kind for both (see mod32 below).
struct PlacedOut {
  Bytes block;
  std::size_t n = 0;
  void resize(std::size_t size) {
    n = size;
    // The start moves by at most 63 bytes, so 64 spare ones are enough. A later resize to the same
    // size keeps the block, so the decodes of one benchmark write to the same address.
    block.resize(size + 64);
  }
  unsigned char* data() {
    const auto a = reinterpret_cast<std::uintptr_t>(block.data());
    // Skips to the next address that is 16 modulo 64. A block at 0 modulo 64 moves by 80 % 64 =
    // 16, one at 16 by 64 % 64 = 0, and one at 48 by 32, since 48 + 32 = 64 + 16.
    return block.data() + (16 + 64 - a % 64) % 64;
  }
  // The size asked for, without the spare bytes, so that oursDecode passes on the true room behind
  // data().
  std::size_t size() const { return n; }
};

void BM_DecodeOurs(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  // Kept across iterations, so only the first decode pays for allocating and clearing the output.
  PlacedOut out;
  for (auto _ : s) oursDecode(f.jpeg, out), benchmark::DoNotOptimize(out.data());
}
void BM_DecodePlain(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  PlacedOut out;
  for (auto _ : s) plainDecode(f.jpeg, out), benchmark::DoNotOptimize(out.data());
}
// libjpeg-turbo's SIMD colour conversion stores rows that start 32-byte
// aligned (16 without AVX2) with non-temporal stores and others through the
// cache, so a decode's time depends on where its output block lands. The
// counter shows the address of the output modulo 32 of the last decode.
double mod32(const void* p) { return static_cast<double>(reinterpret_cast<std::uintptr_t>(p) % 32); }

// A block of the decoded size from the engine heap, as a new raster's.
struct HeapBlock {
  // Owns the memory that p points into; p is valid only as long as this reference is held.
  IgcSmartPointer<IgcBufBase> block;
  unsigned char* p = nullptr;
  void resize(std::size_t n) {
    // The size has to fit an int. The larger picture needs 4096 * 4096 * 3 = 50331648 bytes, well
    // within range.
    block = IgcBufBase::create(IgcBufSpec(static_cast<int>(n), 8));
    p = block->rwData();
  }
  unsigned char* data() { return p; }
};

// The plain library into a new block each time, as a decode into a new
// raster must be (engine heap, no clearing; freed after).
void BM_DecodePlainFresh(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  for (auto _ : s) {
    // Declared inside the loop, so that allocating and releasing the block both count in each
    // iteration's time.
    HeapBlock out;
    plainDecode(f.jpeg, out);
    benchmark::DoNotOptimize(out.data());
    s.counters["mod32"] = mod32(out.data());
  }
}

// Blocks at a chosen offset from a 64-byte boundary, for both sides of the
// aligned comparisons.
class OffsetAllocator final : public IgcAllocator {
 public:
  // Both picture widths give row lengths that are multiples of 32 (768 and 12288 bytes), so the
  // offset chosen for the block holds modulo 32 for each of its rows too.
  explicit OffsetAllocator(std::size_t offset) : offset_(offset) {}
  void* allocate(std::size_t bytes) override {
    // Rounded up to a multiple of 64, as aligned_alloc expects, with room for the offset. For
    // 196608 bytes at offset 16 this asks for 3073 * 64 = 196672, where 196624 are needed.
    auto* base = static_cast<unsigned char*>(std::aligned_alloc(64, (bytes + offset_ + 63) / 64 * 64));
    // A failed allocation stays null rather than becoming a small non-null address.
    return base ? base + offset_ : nullptr;
  }
  // Goes back to the address that aligned_alloc returned, the only one std::free accepts. So p
  // must be a non-null block from an allocator with the same offset.
  void free(void* p, std::size_t) override { std::free(static_cast<unsigned char*>(p) - offset_); }
  bool isPagePool() const override { return false; }

 private:
  std::size_t offset_;
};

// Lives for one decode. It borrows the allocator, which must outlive it, and frees its block when
// destroyed, so it must not be copied.
struct OffsetBlock {
  OffsetAllocator* a;
  bool zero = false;
  unsigned char* p = nullptr;
  std::size_t n = 0;
  ~OffsetBlock() {
    if (p) a->free(p, n);
  }
  // Takes a new block without giving back an earlier one, so it is to be called once per object,
  // as plainDecode does.
  void resize(std::size_t bytes) {
    n = bytes;
    p = static_cast<unsigned char*>(a->allocate(bytes));
    // Runs inside the decode call, so the cost of clearing is part of the measured time.
    if (zero) std::memset(p, 0, bytes);
  }
  unsigned char* data() { return p; }
};

// Both at offset range(1) from a 64-byte boundary.
void BM_DecodePlainAt(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  // Made outside the loop and held until after it, since each OffsetBlock frees through this
  // allocator in its destructor.
  const IgcSmartPointer<OffsetAllocator> a(new OffsetAllocator(static_cast<std::size_t>(s.range(1))));
  for (auto _ : s) {
    OffsetBlock out{a.get()};
    plainDecode(f.jpeg, out);
    benchmark::DoNotOptimize(out.data());
  }
}
// The same into a block cleared first, as a new raster is.
void BM_DecodePlainAtZeroed(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  const IgcSmartPointer<OffsetAllocator> a(new OffsetAllocator(static_cast<std::size_t>(s.range(1))));
  for (auto _ : s) {
    OffsetBlock out{a.get(), true};
    plainDecode(f.jpeg, out);
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_EncodeOurs(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  for (auto _ : s) benchmark::DoNotOptimize(oursEncode(f.rgb, static_cast<int>(s.range(0))));
}
void BM_EncodePlain(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  // With keep left null, the encoded bytes are not copied into a vector within the measured time.
  for (auto _ : s) benchmark::DoNotOptimize(plainEncode(f.rgb, static_cast<int>(s.range(0))));
}
void BM_Djpeg(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  // -nosmooth matches do_fancy_upsampling = FALSE in plainDecode. The time also holds starting the
  // shell and the process and reading the file.
  const std::string cmd = "djpeg -nosmooth -outfile /dev/null " + f.jpg;
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("djpeg failed");
}
void BM_Cjpeg(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  const std::string cmd = "cjpeg -quality 75 -outfile /dev/null " + f.ppm;
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("cjpeg failed");
}

void BM_DecodeBuffer(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  const Fixture& f = fixture(n);
  // Made once, ahead of the loop, so the iterations measure decoding and not the setup of the
  // encoded raster.
  IrsRas enc = IrsCreateJpegRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, n, n)), f.stream, {}, false);
  for (auto _ : s) {
    IrsRas out = IrsRasDecoded(enc);
    IrsBufReadAccess<unsigned char> rows;
    rows.openWhole(out);
    // The address is read while the access is open, between openWhole() and end().
    s.counters["mod32"] = mod32(rows.ptr());
    rows.end();
  }
}
void BM_DecodeBufferAt(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  const Fixture& f = fixture(n);
  IrsRas enc = IrsCreateJpegRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, n, n)), f.stream, {}, false);
  // The decoded raster's memory comes from this allocator, which puts it at the same offset as the
  // blocks of BM_DecodePlainAt with the same arguments.
  const IgcSmartPointer<IgcAllocator> a(new OffsetAllocator(static_cast<std::size_t>(s.range(1))));
  for (auto _ : s) benchmark::DoNotOptimize(IrsRasDecoded(enc, a).buffer());
}
// The same with the page-pool allocator tiles are made from.
void BM_DecodeBufferPagePool(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  const Fixture& f = fixture(n);
  IrsRas enc = IrsCreateJpegRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, n, n)), f.stream, {}, false);
  const IgcSmartPointer<IgcAllocator> pages(IgcAllocator_PagePool::instance());
  for (auto _ : s) benchmark::DoNotOptimize(IrsRasDecoded(enc, pages).buffer());
}
void BM_EncodeBuffer(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  // No quality is given, so comparing this with the plain encode at 75 rests on the defaults of
  // IrsBuf_JpegParams.
  for (auto _ : s) benchmark::DoNotOptimize(IrsJpegEncode(f.raster, IrsBuf_JpegParams()).buffer());
}
// Decoded by vips and reduced to one number, so that no output is written.
void BM_VipsLoad(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  const std::string cmd = "VIPS_CONCURRENCY=1 vips avg " + f.jpg + " > /dev/null";
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("vips failed");
}
void BM_VipsSave(benchmark::State& s) {
  const Fixture& f = fixture(static_cast<int>(s.range(0)));
  const std::string out = (std::filesystem::temp_directory_path() / "igcjpeg-bench-vips.jpg").string();
  const std::string cmd = "VIPS_CONCURRENCY=1 vips jpegsave " + f.v + " " + out + " --Q 75";
  // The name is empty when the vips copy in fixture() returned an error. Reporting it ahead of the
  // loop keeps the loop body from running.
  if (f.v.empty()) s.SkipWithError("no vips input");
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("vips failed");
}

// UseRealTime adds "/real_time" to the reported name, and main looks results up by that full text,
// such as BM_DecodeBuffer/256/real_time. A change to the arguments or the timing mode has to be
// repeated there.
BENCHMARK(BM_DecodeBuffer)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
// The product registers four runs, named /256/0, /256/16, /4096/0 and /4096/16: the picture size
// first, then the offset in bytes.
BENCHMARK(BM_DecodeBufferAt)->ArgsProduct({{256, 4096}, {0, 16}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlainAt)->ArgsProduct({{256, 4096}, {0, 16}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlainAtZeroed)->ArgsProduct({{256, 4096}, {0, 16}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBufferPagePool)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBuffer)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsLoad)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsSave)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOurs)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlainFresh)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlain)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
// Wall time matters most for the process benchmarks, as the work is done in a child whose CPU time
// is not this process's own.
BENCHMARK(BM_Djpeg)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOurs)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePlain)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cjpeg)->Arg(256)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Each entry names the run to judge, the run to divide by and the label to print: 8 ms against 10
// ms gives 0.8. Several entries set two baselines against each other, to show what alignment,
// clearing or the choice of tool accounts for by itself.
int main(int argc, char** argv) {
  BenchRatio r("JPEG codec, ours / baseline (time; below 1: ours faster)",
               {
                   {"BM_DecodeOurs/256/real_time", "BM_DecodePlain/256/real_time", "decode 256 vs libjpeg"},
                   {"BM_DecodeOurs/4096/real_time", "BM_DecodePlain/4096/real_time", "decode 4096 vs libjpeg"},
                   {"BM_DecodeOurs/256/real_time", "BM_Djpeg/256/real_time", "decode 256 vs djpeg process"},
                   {"BM_DecodeOurs/4096/real_time", "BM_Djpeg/4096/real_time", "decode 4096 vs djpeg process"},
                   {"BM_EncodeOurs/256/real_time", "BM_EncodePlain/256/real_time", "encode 256 vs libjpeg"},
                   {"BM_EncodeOurs/4096/real_time", "BM_EncodePlain/4096/real_time", "encode 4096 vs libjpeg"},
                   {"BM_EncodeOurs/256/real_time", "BM_Cjpeg/256/real_time", "encode 256 vs cjpeg process"},
                   {"BM_EncodeOurs/4096/real_time", "BM_Cjpeg/4096/real_time", "encode 4096 vs cjpeg process"},
                   {"BM_DecodeBuffer/256/real_time", "BM_DecodePlain/256/real_time", "buffer decode 256 vs libjpeg"},
                   {"BM_DecodeBuffer/4096/real_time", "BM_DecodePlain/4096/real_time", "buffer decode 4096 vs libjpeg"},
                   {"BM_DecodeBuffer/256/real_time", "BM_DecodePlainFresh/256/real_time",
                    "buffer decode 256 vs libjpeg, new output"},
                   {"BM_DecodeBuffer/4096/real_time", "BM_DecodePlainFresh/4096/real_time",
                    "buffer decode 4096 vs libjpeg, new output"},
                   {"BM_DecodeBufferAt/256/0/real_time", "BM_DecodePlainAt/256/0/real_time",
                    "buffer decode 256 vs libjpeg, both outputs 64-byte aligned"},
                   {"BM_DecodeBufferAt/256/16/real_time", "BM_DecodePlainAt/256/16/real_time",
                    "buffer decode 256 vs libjpeg, both outputs 16 past 64"},
                   {"BM_DecodeBufferAt/4096/0/real_time", "BM_DecodePlainAt/4096/0/real_time",
                    "buffer decode 4096 vs libjpeg, both outputs 64-byte aligned"},
                   {"BM_DecodeBufferAt/4096/16/real_time", "BM_DecodePlainAt/4096/16/real_time",
                    "buffer decode 4096 vs libjpeg, both outputs 16 past 64"},
                   {"BM_DecodePlainAt/256/0/real_time", "BM_DecodePlainAt/256/16/real_time",
                    "libjpeg 256 into an aligned vs a 16-past-64 output"},
                   {"BM_DecodePlainAt/4096/0/real_time", "BM_DecodePlainAt/4096/16/real_time",
                    "libjpeg 4096 into an aligned vs a 16-past-64 output"},
                   {"BM_DecodePlainAtZeroed/256/0/real_time", "BM_DecodePlainAt/256/0/real_time",
                    "libjpeg 256 into a cleared vs a fresh aligned output"},
                   {"BM_DecodePlainAtZeroed/256/16/real_time", "BM_DecodePlainAt/256/16/real_time",
                    "libjpeg 256 into a cleared vs a fresh 16-past-64 output"},
                   {"BM_DecodeBufferPagePool/256/real_time", "BM_DecodePlainFresh/256/real_time",
                    "buffer decode 256 (page pool) vs libjpeg, new output"},
                   {"BM_DecodeBufferPagePool/4096/real_time", "BM_DecodePlainFresh/4096/real_time",
                    "buffer decode 4096 (page pool) vs libjpeg, new output"},
                   {"BM_EncodeBuffer/256/real_time", "BM_EncodePlain/256/real_time", "buffer encode 256 vs libjpeg"},
                   {"BM_EncodeBuffer/4096/real_time", "BM_EncodePlain/4096/real_time", "buffer encode 4096 vs libjpeg"},
                   {"BM_DecodeOurs/256/real_time", "BM_VipsLoad/256/real_time", "decode 256 vs vips process"},
                   {"BM_DecodeOurs/4096/real_time", "BM_VipsLoad/4096/real_time", "decode 4096 vs vips process"},
                   {"BM_EncodeOurs/256/real_time", "BM_VipsSave/256/real_time", "encode 256 vs vips process"},
                   {"BM_EncodeOurs/4096/real_time", "BM_VipsSave/4096/real_time", "encode 4096 vs vips process"},
                   {"BM_Djpeg/256/real_time", "BM_VipsLoad/256/real_time", "djpeg vs vips load 256 (processes)"},
                   {"BM_Djpeg/4096/real_time", "BM_VipsLoad/4096/real_time", "djpeg vs vips load 4096 (processes)"},
                   {"BM_Cjpeg/256/real_time", "BM_VipsSave/256/real_time", "cjpeg vs vips save 256 (processes)"},
                   {"BM_Cjpeg/4096/real_time", "BM_VipsSave/4096/real_time", "cjpeg vs vips save 4096 (processes)"},
               });
  return r.run(argc, argv);
}
