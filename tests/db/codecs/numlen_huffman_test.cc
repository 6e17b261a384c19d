// test-label: codecs
#include "db/codecs/numlen_huffman.h"
#include "tests/support/hex_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using qzd::bit_reader_t;
using qzd::bit_writer_t;
using qzd::NumlenCompressor;
using Bytes = std::vector<uint8_t>;

using test_hex::engine_error_of;

// Writes a code most significant bit first, one bit at a time, as a page carries it.
void put_code(bit_writer_t& w, const char* bits) {
  for (const char* p = bits; *p; ++p) w.put(*p == '1' ? 1u : 0u, 1);
}

// A stream built by `write`, with the number of bits written.
struct Stream {
  Bytes bytes;
  size_t bits;
};
template <class F>
Stream build(F write) {
  Stream s{Bytes(1 << 16), 0};
  bit_writer_t w(s.bytes.data(), s.bytes.size());
  write(w);
  s.bits = w.bit_count();
  s.bytes.resize(static_cast<size_t>(w.finish()));
  return s;
}

TEST(NumlenSymbol, HalvesAndExtremes) {
  struct Case {
    int64_t d;
    int h;
    int symbol;
  };
  const Case cases[] = {
      {0, 32, 0},         {-1, 32, 32},       {1, 32, 1},          {-2, 32, 33},         {2, 32, 2},
      {3, 32, 2},         {4, 32, 3},         {INT32_MIN, 32, 63}, {INT32_MAX, 32, 31},  {0, 64, 0},
      {-1, 64, 64},       {-2, 64, 65},       {INT64_MIN, 64, 127}, {INT64_MAX, 64, 63},
      {int64_t{1} << 32, 32, 0},  // only the low 32 bits count in 32-bit mode
      {int64_t{1} << 32, 64, 33},
  };
  for (const auto& c : cases) EXPECT_EQ(qzd::numlen_symbol(c.d, c.h), c.symbol) << c.d << " in " << c.h;
}

TEST(NumlenModel, EmptyAndSingleSymbolModels) {
  // No value: M = 0, S = 1, O = 0; three bits.
  NumlenCompressor empty(32);
  EXPECT_EQ(empty.cost(), 3);
  const Stream none = build([&](bit_writer_t& w) { empty.write_model(w); });
  EXPECT_EQ(none.bits, 3u);
  EXPECT_EQ(none.bytes, Bytes{0x02});

  // Differences 2, 2, 2 from P = 10: one symbol (L = 2, one extra bit). Header M = 0,
  // S = 1, O = 1, symbol 2 in 6 bits; then one extra bit (0) per value.
  for (int h : {32, 64}) {
    NumlenCompressor m(h);
    m.reset_model();
    m.set_previous(10);
    for (int64_t v : {12, 14, 16}) m.add_value(v);
    const int header = 2 + (h == 32 ? 6 : 7);
    EXPECT_EQ(m.cost(), 1 + header + 3) << h;
    m.set_previous(10);
    const Stream s = build([&](bit_writer_t& w) {
      m.write_model(w);
      for (int64_t v : {12, 14, 16}) m.encode_next(w, v);
    });
    EXPECT_EQ(s.bits, static_cast<size_t>(m.cost()));
    EXPECT_EQ(s.bytes, (h == 32 ? Bytes{0x16, 0x00} : Bytes{0x16, 0x00})) << h;

    NumlenCompressor d(h);
    bit_reader_t r(s.bytes.data(), s.bytes.size());
    d.read_model(r);
    d.set_previous(10);
    for (int64_t v : {12, 14, 16}) EXPECT_EQ(d.decode_value(r), v);
    EXPECT_EQ(r.bit_position(), s.bits);
  }
}

TEST(NumlenModel, HandBuiltTableWithGapsAndBothHalves) {
  // 32-bit delta model. Half 0: three symbols from s_0 = 2: L2 length 1, L3 none, L4 and
  // L5 length 3. Half 1: one symbol from s_1 = 0: d = -1 with length 2. Canonical codes:
  // L2 "0", -1 "10", L4 "110", L5 "111".
  const Stream s = build([](bit_writer_t& w) {
    w.put(0, 1);  // M
    w.put(0, 1);  // S
    w.put(1, 1), w.put(2, 5);  // P_0, n_0 - 1
    w.put(1, 1), w.put(0, 5);  // P_1, n_1 - 1
    w.put(2, 5);               // s_0
    w.put(1, 3), w.put(0, 3), w.put(3, 3), w.put(3, 3);
    w.put(0, 5);  // s_1
    w.put(2, 3);
    put_code(w, "0"), w.put(0, 1);     // d = 2
    put_code(w, "10");                 // d = -1
    put_code(w, "110"), w.put(1, 3);   // d = 9
    put_code(w, "111"), w.put(15, 4);  // d = 31
    put_code(w, "0"), w.put(1, 1);     // d = 3
  });
  NumlenCompressor m(32);
  bit_reader_t r(s.bytes.data(), s.bytes.size());
  m.read_model(r);
  EXPECT_FALSE(m.base_mode());
  m.set_previous(100);
  for (int64_t v : {102, 101, 110, 141, 144}) EXPECT_EQ(m.decode_value(r), v);
  EXPECT_EQ(r.bit_position(), s.bits);
}

// Counts of 2^13, 2^12, ..., 2 for L = 0..12 and 1, 1 for L = 13, 14 give code lengths
// 1, 2, ..., 13, 14, 14: the length 7 is written as groups 7,0 and 14 as 7,7,0. The one
// L = 14 difference comes last, so the code is last built from the final counts.
TEST(NumlenModel, LongCodesAndLengthGroups) {
  std::vector<int64_t> diffs;
  for (int L = 0; L <= 14; ++L) {
    const int64_t count = L <= 12 ? int64_t{1} << (13 - L) : 1;
    const int64_t d = L == 0 ? 0 : (int64_t{1} << (L - 1)) | (L > 1 ? 1 : 0);
    for (int64_t i = 0; i < count; ++i) diffs.push_back(d);
  }
  std::mt19937 rng(7);
  std::shuffle(diffs.begin(), diffs.end() - 1, rng);

  NumlenCompressor m(32);
  m.reset_model();
  int64_t v = 0;
  for (int64_t d : diffs) m.add_value(v += d);
  for (int L = 0; L <= 14; ++L) EXPECT_EQ(m.code_length(false, L), L <= 12 ? L + 1 : 14) << L;

  const Stream header = build([&](bit_writer_t& w) { m.write_model(w); });
  const Stream expected = build([](bit_writer_t& w) {
    w.put(0, 1), w.put(0, 1);
    w.put(1, 1), w.put(14, 5);  // 15 symbols in half 0
    w.put(0, 1);                // none in half 1
    w.put(0, 5);                // s_0
    for (int len = 1; len <= 13; ++len) {
      if (len >= 7) w.put(7, 3);
      w.put(static_cast<uint32_t>(len % 7), 3);
    }
    for (int i = 0; i < 2; ++i) w.put(7, 3), w.put(7, 3), w.put(0, 3);
  });
  EXPECT_EQ(header.bytes, expected.bytes);
  EXPECT_EQ(header.bits, expected.bits);

  v = 0;
  m.set_previous(0);
  const Stream s = build([&](bit_writer_t& w) {
    m.write_model(w);
    for (int64_t d : diffs) m.encode_next(w, v += d);
  });
  EXPECT_EQ(s.bits, static_cast<size_t>(m.cost()));
  NumlenCompressor d(32);
  bit_reader_t r(s.bytes.data(), s.bytes.size());
  d.read_model(r);
  v = 0;
  for (int64_t diff : diffs) ASSERT_EQ(d.decode_value(r), v += diff);
}

TEST(NumlenModel, BaseIsTheMeanTruncatedTowardZero) {
  NumlenCompressor m(32);
  m.reset_model();
  m.mean_base();
  EXPECT_EQ(m.base(), 0);
  for (int64_t v : {-3, -4}) m.add_value(v);
  m.mean_base();
  EXPECT_EQ(m.base(), -3);
  NumlenCompressor big(64);
  big.reset_model();
  for (int i = 0; i < 3; ++i) big.add_value(INT64_MAX);
  big.mean_base();
  EXPECT_EQ(big.base(), INT64_MAX);
}

// Random sequences of each width round-trip in delta and in base mode; the delta-mode cost
// is exactly the bits written.
TEST(NumlenModel, RoundTrips) {
  std::mt19937_64 rng(3103);
  for (int h : {32, 64}) {
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<int64_t> values;
      int64_t walk = 0;
      for (int i = 0; i < 700; ++i) {
        int64_t v;
        switch (shape) {
          case 0: v = walk += static_cast<int64_t>(rng() % 2001) - 1000; break;  // small steps
          case 1: v = static_cast<int64_t>(rng() >> (rng() % 64)); break;        // any lengths
          case 2: v = (i % 2) ? (h == 32 ? INT32_MIN : INT64_MIN) : (h == 32 ? INT32_MAX : INT64_MAX); break;
          default: v = 42; break;
        }
        if (h == 32) v = static_cast<int32_t>(v);
        values.push_back(v);
      }
      for (bool base : {false, true}) {
        NumlenCompressor m(h);
        m.reset_model();
        for (int64_t v : values) base ? m.add_base_value(v) : m.add_value(v);
        if (base) {
          m.mean_base();
          m.recount_base(m.base(), values.data(), values.size());
        }
        m.set_previous(0);
        const Stream s = build([&](bit_writer_t& w) {
          m.write_model(w);
          for (int64_t v : values) m.encode_next(w, v);
        });
        EXPECT_EQ(s.bits, static_cast<size_t>(m.cost())) << h << " " << shape << " " << base;
        NumlenCompressor d(h);
        bit_reader_t r(s.bytes.data(), s.bytes.size());
        d.read_model(r);
        EXPECT_EQ(d.base_mode(), base);
        std::vector<int64_t> back(values.size());
        d.read_value_batch(r, back.data(), back.size(), 1);
        EXPECT_EQ(back, values) << h << " " << shape << " " << base;
        EXPECT_EQ(r.bit_position(), s.bits);
      }
    }
  }
}

TEST(NumlenModel, DeltasWrapAroundTheWidth) {
  // 2^31 - 1 -> -2^31 is the difference 1 in 32-bit mode.
  NumlenCompressor m(32);
  m.reset_model();
  m.set_previous(INT32_MAX);
  m.add_value(INT32_MIN);
  EXPECT_EQ(m.code_length(false, 1), 0);
  m.set_previous(INT32_MAX);
  const Stream s = build([&](bit_writer_t& w) {
    m.write_model(w);
    m.encode_next(w, INT32_MIN);
  });
  NumlenCompressor d(32);
  bit_reader_t r(s.bytes.data(), s.bytes.size());
  d.read_model(r);
  d.set_previous(INT32_MAX);
  EXPECT_EQ(d.decode_value(r), INT32_MIN);
}

TEST(NumlenModel, RejectsCorruptTablesAndValues) {
  struct Case {
    const char* name;
    void (*write)(bit_writer_t&);
    const char* error;
  };
  const Case cases[] = {
      {"three codes of length 1",
       [](bit_writer_t& w) {
         w.put(0, 2), w.put(1, 1), w.put(2, 5), w.put(0, 1), w.put(0, 5);
         for (int i = 0; i < 3; ++i) w.put(1, 3);
       },
       "numlen: corrupt code table"},
      {"length above 32",
       [](bit_writer_t& w) {
         w.put(0, 2), w.put(1, 1), w.put(1, 5), w.put(0, 1), w.put(0, 5);
         for (int i = 0; i < 5; ++i) w.put(7, 3);
       },
       "numlen: corrupt code table"},
      {"more symbols than the half has",
       [](bit_writer_t& w) {
         w.put(0, 2), w.put(1, 1), w.put(1, 5), w.put(0, 1), w.put(31, 5);
         w.put(1, 3), w.put(0, 3);
       },
       "numlen: corrupt code table"},
      {"first symbol L = 0 without a length",
       [](bit_writer_t& w) {
         w.put(0, 2), w.put(1, 1), w.put(1, 5), w.put(0, 1), w.put(0, 5);
         w.put(0, 3), w.put(1, 3);
       },
       "numlen: corrupt code table"},
      {"value with a model of no symbol", [](bit_writer_t& w) { w.put(0, 1), w.put(1, 1), w.put(0, 1), w.put(0, 8); },
       "numlen: corrupt value"},
      {"bits that match no code of an incomplete code",
       [](bit_writer_t& w) {
         // Codes "0" and "10" only; the value bits are "11".
         w.put(0, 2), w.put(1, 1), w.put(1, 5), w.put(0, 1), w.put(0, 5);
         w.put(1, 3), w.put(2, 3);
         put_code(w, "11");
       },
       "numlen: corrupt value"},
      {"value past the end", [](bit_writer_t& w) { w.put(0, 1), w.put(1, 1), w.put(1, 1), w.put(50, 6); },
       "bit stream: read past end"},
  };
  for (const auto& c : cases) {
    const Stream s = build(c.write);
    NumlenCompressor m(32);
    bit_reader_t r(s.bytes.data(), s.bytes.size());
    EXPECT_EQ(engine_error_of([&] {
                m.read_model(r);
                m.decode_value(r);
              }),
              c.error)
        << c.name;
  }
}

TEST(NumlenModel, EncoderRefusesADifferenceWithoutCode) {
  NumlenCompressor m(32);
  m.reset_model();
  m.add_value(1);
  m.add_value(2);
  Bytes buffer(16);
  bit_writer_t w(buffer.data(), buffer.size());
  EXPECT_EQ(engine_error_of([&] { m.encode_value(w, 1000); }), "numlen: value has no code");
}

}  // namespace

// Counting without asking for the cost (`count_value`) defers the rebuild a new symbol
// brings; every code, cost and written model must be what counting value by value gives,
// whatever operations come between.
TEST(NumlenModel, DeferredRebuildsMatchCountingOneByOne) {
  std::mt19937_64 rng(4417);
  for (int h : {32, 64}) {
    for (int run = 0; run < 60; ++run) {
      NumlenCompressor eager(h), lazy(h), source(h);
      eager.reset_model();
      lazy.reset_model();
      for (int i = 0; i < 50; ++i) source.add_value(static_cast<int64_t>(rng() % 200) - 100);
      std::vector<int64_t> counted;
      const int spread = static_cast<int>(rng() % 40) + 1;  // the widest value in bits
      const auto same = [&](const char* after) {
        for (bool base : {false, true}) {
          ASSERT_EQ(lazy.mode_cost(base), eager.mode_cost(base)) << after << " h" << h << " run " << run;
          for (int s = 0; s < 2 * h; ++s) ASSERT_EQ(lazy.code_length(base, s), eager.code_length(base, s)) << after << " " << s;
        }
        const Stream a = build([&](bit_writer_t& w) { eager.write_model(w); });
        const Stream b = build([&](bit_writer_t& w) { lazy.write_model(w); });
        ASSERT_EQ(a.bytes, b.bytes) << after;
      };
      for (int step = 0; step < 400; ++step) {
        int64_t v = static_cast<int64_t>(rng() >> (64 - spread)) - (int64_t{1} << (spread - 1));
        if (h == 32) v = static_cast<int32_t>(v);
        const unsigned op = static_cast<unsigned>(rng() % 100);
        if (op < 80) {
          eager.add_value(v);
          lazy.count_value(v);
          counted.push_back(v);
        } else if (op < 84) {
          same("counting");
        } else if (op < 87) {
          eager.save_state();
          lazy.save_state();
        } else if (op < 89) {
          eager.restore_state();
          lazy.restore_state();
        } else if (op < 91) {
          ASSERT_EQ(lazy.add_base_value(v), eager.add_base_value(v));
        } else if (op < 92 && !counted.empty()) {
          ASSERT_EQ(lazy.remove_base_value(counted.back()), eager.remove_base_value(counted.back()));
        } else if (op < 94) {
          eager.switch_to_base(counted.data(), counted.size());
          lazy.switch_to_base(counted.data(), counted.size());
        } else if (op < 96) {
          eager.clear_counts();
          lazy.clear_counts();
          counted.clear();
        } else if (op < 97) {
          eager.copy_model(source);
          lazy.copy_model(source);
          counted.clear();
        } else if (op < 98) {
          ASSERT_EQ(lazy.build_code(op % 2 == 0), eager.build_code(op % 2 == 0));
        } else {
          // Encoding a counted difference settles the code it needs.
          const int64_t d = counted.empty() ? 0 : counted.back() - (eager.base_mode() ? eager.base() : 0);
          if (eager.code_length(eager.base_mode(), qzd::numlen_symbol(d, h)) >= 0) {
            const Stream a = build([&](bit_writer_t& w) { eager.encode_value(w, d); });
            const Stream b = build([&](bit_writer_t& w) { lazy.encode_value(w, d); });
            ASSERT_EQ(a.bytes, b.bytes);
          }
        }
      }
      same("the end");
    }
  }
}

// Counting in the delta mode only (`count_delta_value`, for coders that never ask for the
// base mode), one value at a time or a run at once, must leave the delta mode's codes,
// costs, written models and values exactly as counting in both modes does, whatever is
// asked between the counts; a run written at once gives the bits of writing it one by one.
TEST(NumlenModel, DeltaOnlyCountingMatchesCountingBothModes) {
  std::mt19937_64 rng(5113);
  for (int h : {32, 64}) {
    for (int run = 0; run < 60; ++run) {
      NumlenCompressor both(h), delta(h);
      both.reset_model();
      delta.reset_model();
      int64_t last = 0;
      std::vector<int64_t> recent;
      const int spread = static_cast<int>(rng() % 40) + 1;
      const auto same = [&](const char* after) {
        ASSERT_EQ(delta.cost(), both.cost()) << after << " h" << h << " run " << run;
        for (int s = 0; s < 2 * h; ++s) ASSERT_EQ(delta.code_length(false, s), both.code_length(false, s)) << after << " " << s;
        const Stream a = build([&](bit_writer_t& w) { both.write_model(w); });
        const Stream b = build([&](bit_writer_t& w) { delta.write_model(w); });
        ASSERT_EQ(a.bytes, b.bytes) << after;
      };
      for (int step = 0; step < 300; ++step) {
        int64_t v = static_cast<int64_t>(rng() >> (64 - spread)) - (int64_t{1} << (spread - 1));
        if (h == 32) v = static_cast<int32_t>(v);
        const unsigned op = static_cast<unsigned>(rng() % 100);
        if (op < 80) {
          both.count_value(v);
          delta.count_delta_value(v);
          last = v;
          recent.push_back(v);
        } else if (op < 85) {
          // A run of values counted at once, every other of an array of pairs.
          std::vector<int64_t> pairs;
          for (int i = 0; i < 7; ++i) {
            int64_t w = static_cast<int64_t>(rng() >> (64 - spread)) - (int64_t{1} << (spread - 1));
            if (h == 32) w = static_cast<int32_t>(w);
            pairs.push_back(w);
            pairs.push_back(-1);
            both.count_value(w);
            last = w;
            recent.push_back(w);
          }
          delta.count_delta_values(pairs.data(), 7, 2 * sizeof(int64_t));
        } else if (op < 90) {
          same("counting");
        } else if (op < 93) {
          both.set_previous(v);
          delta.set_previous(v);
          last = v;
          recent.clear();
        } else if (op < 95) {
          both.clear_counts();
          delta.clear_counts();
          last = 0;
          recent.clear();
        } else {
          // The last values again, from P = 0, as a page writes them: one by one and at once.
          if (recent.size() > 8) recent.erase(recent.begin(), recent.end() - 8);
          bool coded = true;
          for (size_t i = 0; i < recent.size(); ++i) {
            const uint64_t d = static_cast<uint64_t>(recent[i]) - (i ? static_cast<uint64_t>(recent[i - 1]) : 0);
            coded = coded && both.code_length(false, qzd::numlen_symbol(static_cast<int64_t>(d), h)) >= 0;
          }
          if (coded && !recent.empty()) {
            both.set_previous(0);
            delta.set_previous(0);
            const Stream a = build([&](bit_writer_t& w) {
              for (int64_t r : recent) both.encode_next(w, r);
            });
            const Stream b = build([&](bit_writer_t& w) {
              delta.encode_next_values(w, recent.data(), recent.size(), sizeof(int64_t));
            });
            ASSERT_EQ(a.bytes, b.bytes);
            ASSERT_EQ(delta.previous(), both.previous());
          }
          both.set_previous(last);
          delta.set_previous(last);
        }
      }
      same("the end");
    }
  }
}

// A model that takes another's counts mid-way (pending rebuilds included) and counts on
// ends with the codes, costs, written model and values of one that counted straight
// through; so does one that takes a model that never counted.
TEST(NumlenModel, CountingOnFromCopiedCountsMatchesCountingThrough) {
  std::mt19937_64 rng(7211);
  for (int h : {32, 64}) {
    for (int run = 0; run < 40; ++run) {
      const int spread = static_cast<int>(rng() % 30) + 1;
      std::vector<int64_t> values(static_cast<size_t>(rng() % 200) + 1);
      for (int64_t& v : values) {
        v = static_cast<int64_t>(rng() >> (64 - spread)) - (int64_t{1} << (spread - 1));
        if (h == 32) v = static_cast<int32_t>(v);
      }
      const size_t cut = static_cast<size_t>(rng() % (values.size() + 1));
      NumlenCompressor through(h), before(h), after(h);
      through.reset_model();
      before.reset_model();
      after.reset_model();
      after.count_delta_value(12345);  // counts of its own, replaced by the copy
      for (size_t i = 0; i < values.size(); ++i) {
        through.count_delta_value(values[i]);
        if (i < cut) before.count_delta_value(values[i]);
      }
      after.copy_counts(before);
      for (size_t i = cut; i < values.size(); ++i) after.count_delta_value(values[i]);
      SCOPED_TRACE(testing::Message() << "h" << h << " run " << run << " cut " << cut);
      ASSERT_EQ(after.cost(), through.cost());
      for (int s = 0; s < 2 * h; ++s) ASSERT_EQ(after.code_length(false, s), through.code_length(false, s)) << s;
      through.set_previous(0);
      after.set_previous(0);
      const Stream a = build([&](bit_writer_t& w) {
        through.write_model(w);
        for (int64_t v : values) through.encode_next(w, v);
      });
      const Stream b = build([&](bit_writer_t& w) {
        after.write_model(w);
        for (int64_t v : values) after.encode_next(w, v);
      });
      ASSERT_EQ(a.bytes, b.bytes);
    }
  }
  NumlenCompressor fresh(64), used(64);
  used.count_delta_value(99);
  used.copy_counts(fresh);
  EXPECT_EQ(used.cost(), 3);
  EXPECT_EQ(used.previous(), 0);
}
