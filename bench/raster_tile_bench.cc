// Raster tile decoding beside OpenJPEG on the same tiles: earth.jpg cut into 32 tiles of
// 256 x 256 RGB, coded losslessly by both (here: the lossless test encoder, colour
// transform on; OpenJPEG: a J2K codestream with the reversible 5/3 transform, the
// reversible colour transform, 64 x 64 code blocks and one resolution per level plus one).
//   BM_Trelmoss_Decode/n   raster_tile_decode of every tile, dropping n levels
//   BM_OpenJpeg_Decode/n   opj_decode of every tile with reduce factor n, on the calling thread
//   BM_Trelmoss_Encode     wavelet_encode of every tile at 0.1 byte per sample (the rate of
//                          raster columns)
//   BM_OpenJpeg_Encode     OpenJPEG encoding every tile (reversible 5/3, colour transform)
//                          to the byte size of our stream of that tile
// Counters: Mpx_per_s = decoded output (or encoded input) pixels per second / 10^6 (the side
// halves with each level dropped); bytes_per_tile = mean coded size of a tile; psnr_db =
// mean PSNR of the decoded tiles against the originals (encoders).
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "db/codecs/raster_tile.h"
#include "db/codecs/rate_allocation.h"
#include "tests/support/lossless_tile_encoder.h"

namespace {

// Times two tile decoders and two encoders on data built once and shared by all four benchmarks.
// tiles() loads, cuts and losslessly codes the picture and checks both round trips; lossy() builds
// on it, coding each tile with our encoder and handing the ratio reached to OpenJPEG. Both keep
// their result in a function-local static, so the first benchmark to need it pays for the set-up,
// before its timed loop. OpenJPEG reads and writes through callbacks over a memory_t, and report()
// turns byte totals and the iteration count into counters after the loop.
constexpr int kSide = 256;

// One cursor serves both reading and writing. The callbacks below move `at`, and after an encode
// it marks where the codestream ends.
struct memory_t {
  std::vector<uint8_t> bytes;
  size_t at = 0;
};

// Hands over at most what remains, so the last read may be short: with 100 bytes left and n =
// 65536 it copies 100. At the end it returns -1 cast to OPJ_SIZE_T, OpenJPEG's sign for the end of
// a stream.
OPJ_SIZE_T mem_read(void* out, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<memory_t*>(user);
  if (m->at >= m->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
  n = std::min(n, m->bytes.size() - m->at);
  std::memcpy(out, m->bytes.data() + m->at, n);
  m->at += n;
  return n;
}
// Overwrites in place where the cursor lies inside the buffer and grows it only by the part that
// runs past the end, so a write after a seek back keeps the later bytes. With 10 bytes held, at =
// 8 and n = 4, the buffer becomes 12 bytes.
OPJ_SIZE_T mem_write(void* in, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<memory_t*>(user);
  if (m->at + n > m->bytes.size()) m->bytes.resize(m->at + n);
  std::memcpy(m->bytes.data() + m->at, in, n);
  m->at += n;
  return n;
}
// The sum is made in the signed type so that a negative n moves the cursor back. The cursor may
// pass the end: mem_read then reports the end of the stream, and mem_write leaves zeros in the gap
// as it grows the vector.
OPJ_OFF_T mem_skip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<memory_t*>(user);
  m->at = static_cast<size_t>(static_cast<OPJ_OFF_T>(m->at) + n);
  return n;
}
OPJ_BOOL mem_seek(OPJ_OFF_T n, void* user) {
  static_cast<memory_t*>(user)->at = static_cast<size_t>(n);
  return OPJ_TRUE;
}

// The stream borrows `m`: with a null free function it stays the caller's, and it must outlive the
// stream. The length passed is the codestream's size for input and 0 for a fresh output.
opj_stream_t* memory_stream(memory_t& m, bool input) {
  opj_stream_t* s = opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE);
  opj_stream_set_user_data(s, &m, nullptr);
  opj_stream_set_user_data_length(s, m.bytes.size());
  opj_stream_set_read_function(s, mem_read);
  opj_stream_set_write_function(s, mem_write);
  opj_stream_set_skip_function(s, mem_skip);
  opj_stream_set_seek_function(s, mem_seek);
  return s;
}

// ratio 0: lossless; otherwise the compression ratio to reach.
std::vector<uint8_t> openjpeg_encode(const std::vector<uint8_t>& px, int levels, float ratio = 0) {
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = ratio;
  // Makes OpenJPEG cut its layers by tcp_rates, so the single entry governs the whole stream: a
  // ratio of 10 asks for about 19,661 of a tile's 196,608 bytes.
  params.cp_disto_alloc = 1;
  params.irreversible = 0;
  params.numresolution = levels + 1;
  params.tcp_mct = 1;
  params.cblockw_init = 64;
  params.cblockh_init = 64;
  opj_image_cmptparm_t comps[3];
  std::memset(comps, 0, sizeof comps);
  for (auto& c : comps) {
    c.dx = c.dy = 1;
    c.w = c.h = kSide;
    c.prec = 8;
    c.sgnd = 0;
  }
  opj_image_t* image = opj_image_create(3, comps, OPJ_CLRSPC_SRGB);
  image->x0 = image->y0 = 0;
  image->x1 = image->y1 = kSide;
  // Splits interleaved RGB into one plane per component: green (c = 1) of pixel 2 comes from
  // px[7].
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < kSide * kSide; ++i) image->comps[c].data[i] = px[static_cast<size_t>(i * 3 + c)];
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  memory_t out;
  opj_stream_t* stream = memory_stream(out, false);
  // The calls must run in this order, and && stops at the first that fails. The outcome is kept in
  // `ok` and thrown only after the stream, codec and image are destroyed, so a failure leaks none
  // of them.
  const bool ok = opj_setup_encoder(codec, &params, image) && opj_start_compress(codec, image, stream) &&
                  opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) throw std::runtime_error("OpenJPEG could not encode a tile");
  out.bytes.resize(out.at);
  return out.bytes;
}

// Decodes one codestream; returns the first sample (to keep the work observable).
int openjpeg_decode(const std::vector<uint8_t>& code, int reduce, std::vector<uint8_t>* check = nullptr) {
  // Codec, stream and image are made and destroyed on each call, so BM_OpenJpeg_Decode times that
  // work along with the decoding.
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  params.cp_reduce = static_cast<OPJ_UINT32>(reduce);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_setup_decoder(codec, &params);
  opj_codec_set_threads(codec, 0);  // no worker threads: decoded on the calling thread
  memory_t in{code, 0};
  opj_stream_t* stream = memory_stream(in, true);
  // Starts null because reading the header can fail before an image exists, and the
  // opj_image_destroy below, which accepts null, runs on that path too.
  opj_image_t* image = nullptr;
  const bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                  opj_end_decompress(codec, stream);
  int first = -1;
  if (ok) {
    first = image->comps[0].data[0];
    if (check) {
      // The size comes from the decoded image because it shrinks with `reduce`: at 1 a tile is 128
      // x 128 and `check` gets 49,152 bytes. The other two planes are taken to be as large as the
      // first.
      const size_t n = static_cast<size_t>(image->comps[0].w) * image->comps[0].h;
      check->resize(n * 3);
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) (*check)[i * 3 + static_cast<size_t>(c)] = static_cast<uint8_t>(image->comps[c].data[i]);
    }
  }
  opj_image_destroy(image);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  if (!ok) throw std::runtime_error("OpenJPEG could not decode a tile");
  return first;
}

// The three vectors run in parallel: index i is the same tile in each. The byte counts are sums
// over all tiles, as report() expects.
struct tiles_t {
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<qzd::raster_record_t> ours;
  std::vector<std::vector<uint8_t>> j2k;
  size_t our_bytes = 0, j2k_bytes = 0;
};

// The initialiser runs on the first call only; if it throws, the static stays unset and the next
// call starts again. The benchmarks come here through bench_setup and return at once when that
// gives null.
const tiles_t& tiles() {
  static const tiles_t t = [] {
    tiles_t t;
    const auto earth = raster_test::load_jpeg(bench_data_file("earth.jpg"));
    t.pixels = raster_test::cut_tiles(earth, kSide);
    for (const auto& px : t.pixels) {
      t.ours.push_back(raster_test::lossless_record(px.data(), kSide, 3, 8, 1));
      t.our_bytes += t.ours.back().samples.size();
      t.j2k.push_back(openjpeg_encode(px, qzd::tile_levels(kSide)));
      t.j2k_bytes += t.j2k.back().size();
      // Both decode the tile exactly before they are timed.
      qzd::raster_record_t out;
      qzd::raster_tile_decode(t.ours.back(), 0, out);
      std::vector<uint8_t> j2k_px;
      openjpeg_decode(t.j2k.back(), 0, &j2k_px);
      if (std::vector<uint8_t>(out.samples.data(), out.samples.data() + out.samples.size()) != px || j2k_px != px)
        throw std::runtime_error("a lossless tile does not decode exactly");
    }
    return t;
  }();
  return t;
}

// Call it after the timed loop, when the iteration count is final; `bytes` is the total of all
// tiles. At reduce 5 the side is 8, so 32 tiles give 2,048 pixels an iteration, against 2,097,152
// at reduce 0.
void report(benchmark::State& state, int reduce, size_t bytes) {
  const tiles_t* t_setup = bench_setup(state, [&]() -> const tiles_t& { return tiles(); });
  if (t_setup == nullptr) return;
  const tiles_t& t = *t_setup;
  const int side = kSide >> reduce;
  state.counters["Mpx_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(t.pixels.size()) * side * side / 1e6,
      benchmark::Counter::kIsRate);
  state.counters["bytes_per_tile"] = static_cast<double>(bytes) / static_cast<double>(t.pixels.size());
}

void BM_Trelmoss_Decode(benchmark::State& state) {
  const tiles_t* t_setup = bench_setup(state, [&]() -> const tiles_t& { return tiles(); });
  if (t_setup == nullptr) return;
  const tiles_t& t = *t_setup;
  const int reduce = static_cast<int>(state.range(0));
  qzd::raster_record_t out;
  for (auto _ : state) {
    for (const auto& rec : t.ours) {
      qzd::raster_tile_decode(rec, reduce, out);
      benchmark::DoNotOptimize(out.samples.data());
    }
  }
  report(state, reduce, t.our_bytes);
}

void BM_OpenJpeg_Decode(benchmark::State& state) {
  const tiles_t* t_setup = bench_setup(state, [&]() -> const tiles_t& { return tiles(); });
  if (t_setup == nullptr) return;
  const tiles_t& t = *t_setup;
  const int reduce = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (const auto& code : t.j2k) benchmark::DoNotOptimize(openjpeg_decode(code, reduce));
  }
  report(state, reduce, t.j2k_bytes);
}

// The differences are taken as int, so they may be negative before squaring. Every sample off by 1
// gives 10 * log10(65025), about 48.1 dB. Equal inputs would divide by zero and score 99 instead.
// `b` must be at least as long as `a`.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

struct lossy_t {
  std::vector<std::vector<uint8_t>> ours;
  std::vector<float> ratios;  // raw bytes over our stream's bytes, per tile
  // Sums while lossy() walks the tiles, means once it has divided them by the tile count.
  double our_psnr = 0, j2k_psnr = 0;
  size_t our_bytes = 0, j2k_bytes = 0;
};

const lossy_t& lossy() {
  static const lossy_t l = [] {
    lossy_t l;
    const tiles_t& t = tiles();
    for (const auto& px : t.pixels) {
      std::vector<uint8_t> stream;
      qzd::wavelet_encode(px.data(), kSide, 3, 8, qzd::tile_levels(kSide), 0.1, true, stream);
      qzd::raster_record_t stored, out;
      // wavelet_encode yields bare bytes, so the record raster_tile_decode needs is put together
      // by hand; its words must agree with the arguments of the encode above.
      stored.words[0] = stored.words[1] = kSide;
      stored.words[2] = 3;
      stored.words[3] = 24;
      stored.words[5] = 1;
      stored.words[6] = 2;
      stored.samples = sunvex::blob_t(stream.data(), stream.size());
      qzd::raster_tile_decode(stored, 0, out);
      l.our_psnr += psnr(px, std::vector<uint8_t>(out.samples.data(), out.samples.data() + out.samples.size()));
      l.our_bytes += stream.size();
      // Pushed before the OpenJPEG encode, which takes its target from ratios.back(). A
      // 19,661-byte stream gives a ratio of about 10.
      l.ratios.push_back(static_cast<float>(px.size()) / static_cast<float>(stream.size()));
      const std::vector<uint8_t> j2k = openjpeg_encode(px, qzd::tile_levels(kSide), l.ratios.back());
      std::vector<uint8_t> back;
      openjpeg_decode(j2k, 0, &back);
      l.j2k_psnr += psnr(px, back);
      l.j2k_bytes += j2k.size();
      // Moved last, since the size and the ratio are read from `stream` above.
      l.ours.push_back(std::move(stream));
    }
    l.our_psnr /= static_cast<double>(t.pixels.size());
    l.j2k_psnr /= static_cast<double>(t.pixels.size());
    return l;
  }();
  return l;
}

void BM_Trelmoss_Encode(benchmark::State& state) {
  const tiles_t* t_setup = bench_setup(state, [&]() -> const tiles_t& { return tiles(); });
  if (t_setup == nullptr) return;
  const tiles_t& t = *t_setup;
  // Fetched before the loop, so the reference encodes and the PSNR decodes are not timed.
  const lossy_t& l = lossy();
  std::vector<uint8_t> stream;
  for (auto _ : state) {
    for (const auto& px : t.pixels) {
      qzd::wavelet_encode(px.data(), kSide, 3, 8, qzd::tile_levels(kSide), 0.1, true, stream);
      benchmark::DoNotOptimize(stream.data());
    }
  }
  report(state, 0, l.our_bytes);
  state.counters["psnr_db"] = l.our_psnr;
}

void BM_OpenJpeg_Encode(benchmark::State& state) {
  const tiles_t* t_setup = bench_setup(state, [&]() -> const tiles_t& { return tiles(); });
  if (t_setup == nullptr) return;
  const tiles_t& t = *t_setup;
  const lossy_t& l = lossy();
  for (auto _ : state) {
    // ratios[i] belongs to pixels[i], so each tile aims at the size our own stream of it had.
    for (size_t i = 0; i < t.pixels.size(); ++i) benchmark::DoNotOptimize(openjpeg_encode(t.pixels[i], qzd::tile_levels(kSide), l.ratios[i]).size());
  }
  report(state, 0, l.j2k_bytes);
  state.counters["psnr_db"] = l.j2k_psnr;
}

// Process CPU time counts every thread, so work that a codec hands to other threads is still
// charged to it.
BENCHMARK(BM_Trelmoss_Encode)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenJpeg_Encode)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
// Reduce 5 needs tile_levels(kSide) to be at least 5: OpenJPEG refuses to drop every resolution,
// and openjpeg_decode would then throw.
BENCHMARK(BM_Trelmoss_Decode)->DenseRange(0, 5)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenJpeg_Decode)->DenseRange(0, 5)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
