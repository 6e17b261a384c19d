// test-label: runtime
#include "core/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/file_source.h"
#include "platform/code_page.h"
#include "platform/text_convert.h"

namespace {

using sunvex::DataStream;
using sunvex::FileSourceList;
using sunvex::MemoryInputStream;
using sunvex::str_t;
using sunvex::SubRangeStream;
using sunvex::ZipReader;
using sunvex::ZipWriter;

str_t wide(const std::string& utf8) { return str_t(platform::utf8_to_utf16(utf8)); }
std::string narrow(const str_t& s) { return platform::utf16_to_utf8(s.view()); }

// Turns pairs of hex digits into bytes, so 504b gives P and K. Each line is read separately, and
// an odd last digit is dropped, so a pair must not be split across two lines.
std::string from_hex(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) {
    for (const char* p = line; p[0] != 0 && p[1] != 0; p += 2) {
      out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
  }
  return out;
}

// Reads until the stream returns 0 or a negative value. An error therefore looks like an early
// end, and callers notice it by comparing the content. Entries above 1000 bytes take several
// reads.
std::string read_all(DataStream& s) {
  std::string out;
  char buf[1000];
  for (int32_t n; (n = s.Read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A missing file gives an empty string, which is harmless where the text is just a failure
// message.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fixed seed gives the same bytes on every run. Such data does not shrink under deflate, which
// the stored fallback tests rely on.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The shell's exit status tells whether the tool exists, so tests can skip peers that are not
// installed.
bool have_tool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// Each char goes through uint8_t first, since a byte such as 0x8D would otherwise be sign-extended
// and spoil the upper half. Access with at() throws when a bad offset leads past the end.
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) | static_cast<uint8_t>(b.at(at + 1)) << 8);
}
// The upper half is widened to 32 bits before the shift, so a set top bit does not overflow an
// int.
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | uint32_t{le16(b, at + 2)} << 16; }
// Low byte first, the byte order of all numbers in a ZIP archive; put32 builds on it by writing
// the low half first.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}

uint32_t crc_of(const std::string& s) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Compresses in one call: the output buffer has the size deflateBound gives as the worst case, so
// Z_FINISH must reach the end of the stream at once.
std::string raw_deflate(const std::string& in) {
  z_stream z{};
  // The negative window size selects raw deflate without the zlib header and checksum, which is
  // the form ZIP entries hold.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, in.size()), '\0');
  // zlib's input pointer is not const by default, but deflate does not modify the input, so the
  // cast does no harm.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The length is taken while the stream state is still valid, before deflateEnd releases it.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A local header written field by field, for archives our writer would never make.
struct RawEntry {
  std::string name;
  std::string data;  // as stored
  // 0 means stored and 8 means deflated.
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  // The sizes and the CRC are separate from the data, so a test can make the header disagree with
  // what follows it.
  uint32_t compressed = 0;
  uint32_t uncompressed = 0;
  std::string extra;
};

// Writes the 30 fixed bytes and then name, extra field and data without gaps, so headers can
// simply be joined into an archive. The claimed sizes are written as they are, true or not.
std::string local_header(const RawEntry& e) {
  std::string out;
  put32(out, 0x04034b50);
  put16(out, 20);
  put16(out, e.flags);
  put16(out, e.method);
  put32(out, 0);  // time, date
  put32(out, e.crc);
  put32(out, e.compressed);
  put32(out, e.uncompressed);
  // The name and extra lengths come from the strings themselves, so the data starts where the
  // header says.
  put16(out, static_cast<uint16_t>(e.name.size()));
  put16(out, static_cast<uint16_t>(e.extra.size()));
  return out + e.name + e.extra + e.data;
}

// Stored data is the content itself, so both sizes are equal.
RawEntry stored_entry(const std::string& name, const std::string& content) {
  const uint32_t n = static_cast<uint32_t>(content.size());
  return RawEntry{name, content, 0, 0, crc_of(content), n, n, ""};
}

RawEntry deflated_entry(const std::string& name, const std::string& content) {
  const std::string packed = raw_deflate(content);
  // The CRC covers the content before compression, while the compressed size is that of the packed
  // bytes.
  return RawEntry{name, packed, 8, 0, crc_of(content), static_cast<uint32_t>(packed.size()),
                  static_cast<uint32_t>(content.size()), ""};
}

// The central directory and end record of a written archive, read by the test's own parser.
struct CentralRecord {
  uint16_t made_by, version_needed, flags, method, time, date;
  uint32_t crc, compressed, uncompressed;
  uint16_t extra_length, comment_length, disk, internal;
  uint32_t external, offset;
  std::string name;
};
struct Layout {
  std::vector<CentralRecord> central;
  uint16_t disk, directory_disk, entries_on_disk, entries_total, comment_length;
  uint32_t directory_size, directory_offset;
  // Where the end record starts, kept so a test can check that the directory reaches exactly up to
  // it.
  size_t end_position;
};

// Works backwards from the end: the last 22 bytes are the end record, which gives the offset of
// the directory, and the directory records are then walked until the end record is reached. It
// shares no code with the reader, so an error common to writer and reader would still be noticed.
Layout inspect(const std::string& b) {
  Layout l{};
  EXPECT_GE(b.size(), 22u);
  l.end_position = b.size() - 22;  // no archive comment
  const size_t e = l.end_position;
  EXPECT_EQ(le32(b, e), 0x06054b50u);
  l.disk = le16(b, e + 4);
  l.directory_disk = le16(b, e + 6);
  l.entries_on_disk = le16(b, e + 8);
  l.entries_total = le16(b, e + 10);
  l.directory_size = le32(b, e + 12);
  l.directory_offset = le32(b, e + 16);
  l.comment_length = le16(b, e + 20);
  // The walk is bounded by position and not by the stated entry count, so tests can compare that
  // count with the records really found.
  for (size_t p = l.directory_offset; p < e;) {
    EXPECT_EQ(le32(b, p), 0x02014b50u);
    CentralRecord c{};
    c.made_by = le16(b, p + 4);
    c.version_needed = le16(b, p + 6);
    c.flags = le16(b, p + 8);
    c.method = le16(b, p + 10);
    c.time = le16(b, p + 12);
    c.date = le16(b, p + 14);
    c.crc = le32(b, p + 16);
    c.compressed = le32(b, p + 20);
    c.uncompressed = le32(b, p + 24);
    const uint16_t name_length = le16(b, p + 28);
    c.extra_length = le16(b, p + 30);
    c.comment_length = le16(b, p + 32);
    c.disk = le16(b, p + 34);
    c.internal = le16(b, p + 36);
    c.external = le32(b, p + 38);
    c.offset = le32(b, p + 42);
    c.name = b.substr(p + 46, name_length);
    l.central.push_back(c);
    // A record is 46 fixed bytes plus three variable parts; leaving one out would misplace the
    // next signature check.
    p += 46 + name_length + c.extra_length + c.comment_length;
  }
  return l;
}

// Gives each test a folder of its own, removed afterwards with its contents, so tests can reuse
// file names without meeting each other's files.
class ZipFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/trelmoss-zip-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running without a folder.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    // Names may contain folders, such as src/data/one.bin, and opening an output stream does not
    // create them.
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a command reads it.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  // Runs a shell command in the test folder; true when it exits with 0.
  bool run(const std::string& command) const {
    // The change of folder happens in the child shell, so the test process keeps its own working
    // directory.
    return std::system(("cd '" + dir_ + "' && " + command).c_str()) == 0;
  }
  std::string dir_;
};

// The 20 repeats make the text shrink well under deflate. The length is 54 + 20 * 39 + 18 = 852
// bytes, a number the layout test expects; changing this text also changes the expected CRC.
const std::string kKml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml><Document>" + [] {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "<Placemark><name>Pin</name></Placemark>";
  return s;
}() + "</Document></kml>\n";
// The length is given because the bytes contain zeros, at which a plain literal would be cut. It
// is just the first 16 bytes of an image, enough for a copy test.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);

// The archive a KMZ export makes: the document deflated, a folder entry, an icon stored.
void add_kmz_entries(ZipWriter& w) {
  ASSERT_TRUE(w.AddEntry(kKml.data(), str_t(u"doc.kml"), static_cast<int32_t>(kKml.size()), true));
  // A folder is an entry with a trailing slash, no data and size 0; null is accepted here because
  // the size is 0.
  ASSERT_TRUE(w.AddEntry(nullptr, str_t(u"images/"), 0, false));
  ASSERT_TRUE(w.AddEntry(kPng.data(), str_t(u"images/A.png"), static_cast<int32_t>(kPng.size()), false));
  // Closing belongs to the helper so that the file and the pipe variants finish the archive in the
  // same way.
  ASSERT_TRUE(w.Close());
}

void write_kmz(const std::string& path) {
  ZipWriter w;
  ASSERT_TRUE(w.Open(wide(path)));
  add_kmz_entries(w);
}

TEST_F(ZipFiles, WriterLayoutOfAKmz) {
  write_kmz(path("out.kmz"));
  const std::string b = slurp(path("out.kmz"));
  const Layout l = inspect(b);
  // The loop below indexes three records, so a different count has to stop the test here.
  ASSERT_EQ(l.central.size(), 3u);

  struct Expect {
    const char* name;
    uint16_t version_needed, method;
    uint32_t crc, uncompressed;
  };
  // The CRC values are constants and not computed by the test, so they would also reveal a
  // checksum taken over the wrong bytes. Deflated entries need version 20, the others 10.
  const Expect expect[] = {
      {"doc.kml", 20, 8, 0x420d3c45, 852},
      {"images/", 10, 0, 0, 0},
      {"images/A.png", 10, 0, 0x01af0ebd, 16},
  };
  // Follows the offset at which the next local header must begin, built up from the sizes of the
  // entries before it.
  size_t next_header = 0;
  for (size_t i = 0; i < 3; ++i) {
    const CentralRecord& c = l.central[i];
    const Expect& x = expect[i];
    EXPECT_EQ(c.name, x.name);
    EXPECT_EQ(c.made_by, 30);
    EXPECT_EQ(c.version_needed, x.version_needed);
    EXPECT_EQ(c.method, x.method);
    EXPECT_EQ(c.crc, x.crc);
    EXPECT_EQ(c.uncompressed, x.uncompressed);
    if (x.method == 0) {
      EXPECT_EQ(c.compressed, c.uncompressed);
    } else {
      // Deflate is used when it makes the entry smaller, so the size must really have dropped.
      EXPECT_LT(c.compressed, c.uncompressed);
    }
    // OR-ing the fields together checks them in one go: the result is 0 exactly when each of them
    // is 0.
    EXPECT_EQ(c.flags | c.time | c.date | c.extra_length | c.comment_length | c.disk | c.internal, 0);
    EXPECT_EQ(c.external, 0u);
    // The local header sits where the directory says, right after the previous entry.
    EXPECT_EQ(c.offset, next_header) << x.name;
    const size_t h = c.offset;
    EXPECT_EQ(le32(b, h), 0x04034b50u);
    EXPECT_EQ(le16(b, h + 4), c.version_needed);
    EXPECT_EQ(le16(b, h + 6), c.flags);
    EXPECT_EQ(le16(b, h + 8), c.method);
    EXPECT_EQ(le32(b, h + 10), 0u);  // time and date
    EXPECT_EQ(le32(b, h + 14), c.crc);
    EXPECT_EQ(le32(b, h + 18), c.compressed);
    EXPECT_EQ(le32(b, h + 22), c.uncompressed);
    EXPECT_EQ(le16(b, h + 26), c.name.size());
    EXPECT_EQ(le16(b, h + 28), 0);
    EXPECT_EQ(b.substr(h + 30, c.name.size()), c.name);
    // The sum is the fixed header, the name and the data. The folder entry, for example, takes 30
    // + 7 + 0 = 37 bytes.
    next_header = h + 30 + c.name.size() + c.compressed;
  }
  // After the last entry the sum points just past its data, which is where the directory has to
  // start.
  EXPECT_EQ(l.directory_offset, next_header);
  EXPECT_EQ(l.disk, 0);
  EXPECT_EQ(l.directory_disk, 0);
  EXPECT_EQ(l.entries_on_disk, 3);
  EXPECT_EQ(l.entries_total, 3);
  // Directory and end record touch, with no bytes in between.
  EXPECT_EQ(l.directory_offset + l.directory_size, l.end_position);
  EXPECT_EQ(l.comment_length, 0);
}

// An archive written to a descriptor that cannot seek (a pipe, a device) is the same
// archive byte for byte: the writer counts its offsets instead of asking the file, which a
// pipe cannot answer (a KMZ export to one once failed at its first entry).
TEST_F(ZipFiles, AnArchiveThroughAPipeIsTheSameArchive) {
  write_kmz(path("out.kmz"));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    ZipWriter w;
    ASSERT_TRUE(w.Open(ends[1]));
    // Nothing reads the pipe while the archive is being written, so a larger archive would fill it
    // and block the write for good.
    add_kmz_entries(w);  // small enough for the pipe to hold whole
  }
  ::close(ends[1]);
  std::string piped;
  char buf[4096];
  // read returns 0 once the write end is closed and the pipe is drained, so the close just above
  // is what lets this loop end.
  for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;) piped.append(buf, static_cast<size_t>(n));
  ::close(ends[0]);
  EXPECT_EQ(piped, slurp(path("out.kmz")));
}

TEST_F(ZipFiles, KmzReadsBackThroughFileSources) {
  write_kmz(path("out.kmz"));
  FileSourceList list;
  // With both flags set the lookup ignores case and folders, so the request below matches
  // images/A.png despite its capitals and backslash.
  ASSERT_TRUE(list.AddArchive(wide(path("out.kmz")), true, true));

  auto icon = list.Open(str_t(u"IMAGES\\a.PNG"));
  ASSERT_NE(icon, nullptr);
  // A stored entry needs no decoding, so its stream can read straight from the archive instead of
  // copying the data.
  EXPECT_NE(dynamic_cast<SubRangeStream*>(icon.get()), nullptr) << "a stored entry is a window of the archive";
  EXPECT_EQ(icon->Size(), 16);
  EXPECT_EQ(read_all(*icon), kPng);
  // The stream reports the name in lookup form: lower case and without its folder.
  EXPECT_EQ(narrow(icon->Name()), "a.png");

  auto doc = list.Open(str_t(u"doc.kml"));
  ASSERT_NE(doc, nullptr);
  EXPECT_NE(dynamic_cast<MemoryInputStream*>(doc.get()), nullptr) << "a deflated entry is inflated into memory";
  EXPECT_EQ(read_all(*doc), kKml);
  EXPECT_EQ(narrow(doc->Name()), "doc.kml");
}

TEST_F(ZipFiles, PeersAcceptOurArchives) {
  const bool python = have_tool("python3");
  const bool unzip = have_tool("unzip");
  if (!python && !unzip) GTEST_SKIP() << "neither python3 nor unzip is installed";

  // Mixes a long run, incompressible noise and text, so one deflated entry contains very different
  // kinds of data.
  const std::string big = std::string(100000, 'a') + random_bytes(5000, 7) + kKml;
  struct Item {
    std::string name;
    std::string data;
    // What is asked of the writer, not what it ends up doing: one.bin and noise.bin ask for
    // deflate and are stored.
    bool deflate;
  };
  const std::vector<Item> items = {
      {"doc.kml", kKml, true},
      {"images/", "", false},
      {"images/A.png", kPng, false},
      {"one.bin", "x", true},                               // deflate would grow it: stored
      {"noise.bin", random_bytes(4096, 1), true},           // likewise
      {"big.bin", big, true},
      {"\xC3\xBC" "ber/\xE5\x90\x8D\xE5\x89\x8D.txt", "gr\xC3\xBC\xC3\x9F" "e", true},
  };
  {
    ZipWriter w(wide(path("ours.zip")));
    for (const Item& i : items) {
      // Empty data is passed as null, the form the writer takes for an entry of size 0.
      ASSERT_TRUE(w.AddEntry(i.data.empty() ? nullptr : i.data.data(), wide(i.name),
                             static_cast<int32_t>(i.data.size()), i.deflate));
    }
    ASSERT_TRUE(w.Close());
  }
  if (unzip) {
    // The output of the tool goes to a log that is shown if the check fails.
    EXPECT_TRUE(run("unzip -tq ours.zip >unzip.log 2>&1")) << slurp(path("unzip.log"));
  }
  if (python) {
    EXPECT_TRUE(run("python3 -m zipfile -t ours.zip >zipfile.log 2>&1")) << slurp(path("zipfile.log"));
    // Python decodes every name and checks every CRC-32 and size by reading the data.
    write("check.py",
          "import sys, zipfile\n"
          "z = zipfile.ZipFile(sys.argv[1])\n"
          "with open(sys.argv[2], 'wb') as out:\n"
          "    for i in z.infolist():\n"
          "        data = z.read(i)\n"
          "        out.write(('%s|%d|%d\\n' % (i.filename, i.compress_type, len(data))).encode('utf-8'))\n");
    // The listing is compared below, so a script that fails has to end the test here.
    ASSERT_TRUE(run("python3 check.py ours.zip listing.txt"));
    // Only the two entries that shrink are deflated; the others asked for deflate are stored.
    std::string expected;
    // Builds the lines the script prints, one per entry in the order written, such as
    // images/A.png|0|16 for name, method and size.
    for (const Item& i : items) {
      const bool deflated = i.name == "doc.kml" || i.name == "big.bin";
      expected += i.name + "|" + (deflated ? "8" : "0") + "|" + std::to_string(i.data.size()) + "\n";
    }
    EXPECT_EQ(slurp(path("listing.txt")), expected);
  }
}

// Every entry asks for deflate. The writer has to keep the packed form if it is smaller and fall
// back to method 0 if not, and both kinds must read back complete.
TEST_F(ZipFiles, DeflateNeverTruncatesAndFallsBackToStored) {
  struct Case {
    const char* label;
    std::string data;
    uint16_t method;
  };
  const Case cases[] = {
      {"one byte", "x", 0},
      {"ten random bytes", random_bytes(10, 2), 0},
      {"twenty random bytes", random_bytes(20, 3), 0},
      {"random 64 KiB", random_bytes(65536, 4), 0},
      {"zeros", std::string(4096, '\0'), 8},
      {"text", kKml, 8},
  };
  {
    ZipWriter w(wide(path("a.zip")));
    for (const Case& c : cases) {
      ASSERT_TRUE(w.AddEntry(c.data.data(), wide(c.label), static_cast<int32_t>(c.data.size()), true)) << c.label;
    }
    ASSERT_TRUE(w.Close());
  }
  const Layout l = inspect(slurp(path("a.zip")));
  // Records and cases are matched by index, so their counts have to agree before the loop.
  ASSERT_EQ(l.central.size(), std::size(cases));
  FileSourceList list;
  // With both flags off the labels have to match exactly as written.
  ASSERT_TRUE(list.AddArchive(wide(path("a.zip")), false, false));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(l.central[i].method, cases[i].method) << cases[i].label;
    EXPECT_EQ(l.central[i].version_needed, cases[i].method == 8 ? 20 : 10);
    auto s = list.Open(wide(cases[i].label));
    ASSERT_NE(s, nullptr) << cases[i].label;
    EXPECT_EQ(read_all(*s), cases[i].data) << cases[i].label;
  }
}

// Refusals come before, between and after valid calls, to show that a refused call neither changes
// the archive nor blocks later ones.
TEST_F(ZipFiles, WriterRefusesWhatItCannotWrite) {
  ZipWriter w;
  const char data[] = "abc";
  EXPECT_FALSE(w.AddEntry(data, str_t(u"a.txt"), 3, false)) << "not open";
  EXPECT_FALSE(w.Close());
  // The folder does not exist, so opening fails; the same writer must still open a valid path
  // afterwards.
  EXPECT_FALSE(w.Open(wide(path("no/such/folder/x.zip"))));
  ASSERT_TRUE(w.Open(wide(path("x.zip"))));
  // Null data goes with size 0 and nothing else.
  EXPECT_FALSE(w.AddEntry(nullptr, str_t(u"null.txt"), 3, false));
  // The reverse mismatch is refused as well: a data pointer with size 0.
  EXPECT_FALSE(w.AddEntry(data, str_t(u"empty.txt"), 0, true));
  EXPECT_FALSE(w.AddEntry(data, str_t(u"negative.txt"), -1, true));
  // Name lengths are 16-bit fields in the format. 70000 letters are 70000 bytes in UTF-8 and would
  // not fit.
  EXPECT_FALSE(w.AddEntry(data, str_t(std::u16string(70000, u'n')), 3, false)) << "name over 65535 bytes";
  EXPECT_TRUE(w.AddEntry(data, str_t(u"kept.txt"), 3, false));
  EXPECT_TRUE(w.Close());
  EXPECT_FALSE(w.AddEntry(data, str_t(u"late.txt"), 3, false)) << "closed";

  const Layout l = inspect(slurp(path("x.zip")));
  ASSERT_EQ(l.central.size(), 1u);
  EXPECT_EQ(l.central[0].name, "kept.txt");
  EXPECT_EQ(l.central[0].offset, 0u) << "nothing was written for the refused entries";
}

// Bit 0x0800 in the flags marks a name as UTF-8. It is set per entry, so the plain ASCII name in
// the same archive goes without it.
TEST_F(ZipFiles, NamesOutsideAsciiAreUtf8WithTheFlag) {
  const std::string name = "\xC3\x9Cn\xC3\xAF/\xE5\x90\x8D.txt";
  {
    ZipWriter w(wide(path("n.zip")));
    ASSERT_TRUE(w.AddEntry("1", wide(name), 1, false));
    ASSERT_TRUE(w.AddEntry("2", str_t(u"plain.txt"), 1, false));
  }  // the destructor closes
  const std::string b = slurp(path("n.zip"));
  const Layout l = inspect(b);
  ASSERT_EQ(l.central.size(), 2u);
  EXPECT_EQ(l.central[0].name, name);
  EXPECT_EQ(l.central[0].flags, 0x0800);
  // The first local header starts the file, and its flags stand at byte 6.
  EXPECT_EQ(le16(b, 6), 0x0800) << "in the local header too";
  EXPECT_EQ(l.central[1].flags, 0);

  FileSourceList list;
  ASSERT_TRUE(list.AddArchive(wide(path("n.zip")), false, false));
  ASSERT_EQ(list.ArchiveAt(0).Count(), 2);
  auto s = list.Open(wide(name));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(read_all(*s), "1");
}

// Two spellings of the same letter: byte 0x81 is the u with umlaut in CP437, and C3 BC is the same
// letter in UTF-8. The flag alone tells the reader which decoding to use, so both names must come
// out with U+00FC.
TEST(ZipReader, NamesWithoutTheFlagAreCp437) {
  RawEntry plain = stored_entry("\x81" "ber.txt", "a");
  RawEntry flagged = stored_entry("\xC3\xBC" "ber2.txt", "b");
  flagged.flags = 0x0800;
  const std::string bytes = local_header(plain) + local_header(flagged);
  MemoryInputStream archive(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), str_t());
  ZipReader zip(false, false, &archive);
  ASSERT_EQ(zip.Count(), 2);
  EXPECT_TRUE(zip.EntryAt(0).full_name == u"\u00fcber.txt");
  EXPECT_TRUE(zip.EntryAt(1).full_name == u"\u00fcber2.txt");
}

struct Lookup {
  bool case_insensitive;
  bool strip_folders;
  const char16_t* wanted;
  // Content is compared instead of an index, because entries are sorted and their positions differ
  // from the archive order.
  const char* found;  // content of the entry found, or null
};

TEST(ZipReader, LookupByCaseAndFolderRules) {
  // The second and third entries share the name a.txt once folders are stripped, which makes them
  // the duplicate case.
  const std::string bytes = local_header(stored_entry("Images/Icon.PNG", "icon")) +
                            local_header(stored_entry("one/a.txt", "first")) +
                            local_header(stored_entry("two/a.txt", "second")) +
                            local_header(stored_entry("Doc.KML", "doc"));
  // With folders stripped, a backslash in the request also counts as a separator. With folders
  // kept it does not, so images\icon.png finds nothing even when case is ignored.
  const Lookup cases[] = {
      {true, true, u"icon.png", "icon"},
      {true, true, u"IMAGES\\ICON.PNG", "icon"},
      {true, true, u"elsewhere/Icon.png", "icon"},
      {true, true, u"a.txt", "first"},  // equal lookup names: the first in the archive wins
      {true, true, u"doc.kml", "doc"},
      {true, false, u"IMAGES/ICON.PNG", "icon"},
      {true, false, u"icon.png", nullptr},
      {true, false, u"images\\icon.png", nullptr},
      {false, true, u"Icon.PNG", "icon"},
      {false, true, u"icon.png", nullptr},
      {false, false, u"Images/Icon.PNG", "icon"},
      {false, false, u"images/Icon.PNG", nullptr},
      {false, false, u"two/a.txt", "second"},
      {false, false, u"", nullptr},
  };
  for (const Lookup& c : cases) {
    // Each case gets a new stream because a reader starts scanning at the stream's current
    // position.
    MemoryInputStream archive(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                              str_t());
    ZipReader zip(c.case_insensitive, c.strip_folders, &archive);
    ASSERT_EQ(zip.Count(), 4);
    const std::string label = narrow(str_t(c.wanted)) + (c.case_insensitive ? " ci" : " cs") +
                              (c.strip_folders ? " strip" : " keep");
    auto s = zip.Open(str_t(c.wanted));
    if (c.found == nullptr) {
      EXPECT_EQ(s, nullptr) << label;
      // Find and Open have to agree on a miss: -1 from one and null from the other.
      EXPECT_EQ(zip.Find(str_t(c.wanted)), -1) << label;
    } else {
      ASSERT_NE(s, nullptr) << label;
      EXPECT_EQ(read_all(*s), c.found) << label;
    }
    // Entries are sorted by lookup name; names are lower-cased when case-insensitive.
    for (int32_t i = 1; i < zip.Count(); ++i) {
      EXPECT_LE(zip.EntryAt(i - 1).lookup_name.compare(zip.EntryAt(i).lookup_name), 0);
    }
  }

  MemoryInputStream archive(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), str_t());
  ZipReader zip(true, true, &archive);
  const sunvex::ZipEntry& icon = zip.EntryAt(zip.Find(str_t(u"icon.png")));
  // When case is ignored the full name and the folder are lower-cased too, not just the lookup
  // name.
  EXPECT_TRUE(icon.full_name == u"images/icon.png");
  EXPECT_TRUE(icon.folder == u"images/");
  EXPECT_TRUE(icon.lookup_name == u"icon.png");
  // The data starts after the 30 fixed bytes and the 15 bytes of Images/Icon.PNG.
  EXPECT_EQ(icon.data_offset, 30 + 15);
  EXPECT_EQ(icon.signature, 0x04034b50u);
}

// Archives made by other writers, captured once: Python's zipfile writing to a pipe (data
// descriptors on every entry, a stored one among them, a UTF-8 name), Info-ZIP zip reading
// stdin into a pipe (Zip64 placeholders in the local header and a Zip64 data descriptor),
// and Info-ZIP zip on files (extra fields in the local and central headers).
struct Golden {
  const char* label;
  std::string bytes;
  // Entries are looked up by name, so their order here does not matter.
  std::vector<std::pair<std::string, std::string>> entries;  // name, content
};

std::vector<Golden> golden_archives() {
  return {
      {"python pipe",
       from_hex({"504b030414000800080049488e5d00000000000000000000000010000000446f63732f52656164204d652e545854cb48",
                 "cdc9c957c8208b0400504b0708e44dd0590b0000003c000000504b030414000800000000002100000000000000000000",
                 "0000000a00000073746f7265642e62696e000102ff504b07082438b23f0400000004000000504b030414000808080049",
                 "488e5d0000000000000000000000000c000000c3bc2fc391616d652e7478744b2f3abce7f0fc5400504b0708ed496e34",
                 "0900000007000000504b0102140314000800080049488e5de44dd0590b0000003c000000100000000000000000000000",
                 "800100000000446f63732f52656164204d652e545854504b01021403140008000000000021002438b23f040000000400",
                 "00000a000000000000000000000080014900000073746f7265642e62696e504b0102140314000808080049488e5ded49",
                 "6e3409000000070000000c0000000000000000000000800185000000c3bc2fc391616d652e747874504b050600000000",
                 "03000300b0000000c80000000000"}),
       {{"Docs/Read Me.TXT", [] {
           std::string s;
           for (int i = 0; i < 10; ++i) s += "hello ";
           return s;
         }()},
        {"stored.bin", std::string("\x00\x01\x02\xff", 4)},
        {"\xC3\xBC/\xC3\x91" "ame.txt", "gr\xC3\xBC\xC3\x9F" "e"}}},
      {"zip stdin pipe",
       from_hex({"504b03042d00080008004d488e5d00000000ffffffffffffffff010014002d0100100000000000000000000000000000",
                 "000000cb48cdc9c957c84027b900504b07080088590b0b000000000000001800000000000000504b01021e032d000800",
                 "08004d488e5d0088590b0b000000180000000100000000000000010000008011000000002d504b050600000000010001",
                 "002f000000560000000000"}),
       {{"-", "hello hello hello hello\n"}}},
      {"zip extra fields",
       from_hex({"504b0304140000000800b6468e5d0088590b0b0000001800000005001c00662e747874555409000397ae1f6b97ae1f6b",
                 "75780b000104000000000400000000cb48cdc9c957c84027b900504b03040a00000000004d488e5d711add0412000000",
                 "120000000d001c005375622f4e6f7465732e7478745554090003a1b01f6ba1b01f6b75780b0001040000000004000000",
                 "006578747261206669656c647320686572650a504b01021e03140000000800b6468e5d0088590b0b0000001800000005",
                 "0018000000000001000000a48100000000662e747874555405000397ae1f6b75780b000104000000000400000000504b",
                 "01021e030a00000000004d488e5d711add0412000000120000000d0018000000000001000000a4814a0000005375622f",
                 "4e6f7465732e7478745554050003a1b01f6b75780b000104000000000400000000504b050600000000020002009e0000",
                 "00a30000000000"}),
       {{"f.txt", "hello hello hello hello\n"}, {"Sub/Notes.txt", "extra fields here\n"}}},
  };
}

// These archives leave sizes out of the local header, use Zip64 fields or carry extra fields, so a
// reader that trusted the local header by itself would lose its place. Count, size and content are
// checked for each.
TEST(ZipReader, ArchivesOfOtherWriters) {
  for (const Golden& g : golden_archives()) {
    // Also behind a prefix, as an archive appended to another file: the reader starts at
    // the stream's position, and central directory offsets are displaced by the prefix.
    for (const size_t prefix : {size_t{0}, size_t{100}}) {
      const std::string bytes = std::string(prefix, 'P') + g.bytes;
      MemoryInputStream archive(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                str_t());
      // The position is part of the input: a reader started at 0 would meet the prefix bytes
      // instead of a header.
      ASSERT_TRUE(archive.Seek(static_cast<int32_t>(prefix), false));
      ZipReader zip(false, false, &archive);
      EXPECT_EQ(zip.Count(), static_cast<int32_t>(g.entries.size())) << g.label;
      for (const auto& [name, content] : g.entries) {
        auto s = zip.Open(wide(name));
        ASSERT_NE(s, nullptr) << g.label << ": " << name;
        EXPECT_EQ(s->Size(), static_cast<int32_t>(content.size()));
        EXPECT_EQ(read_all(*s), content) << g.label << ": " << name;
      }
    }
  }
}

// Archives made now by python3's zipfile and by Info-ZIP zip, seekable and piped, read back
// byte for byte.
TEST_F(ZipFiles, ArchivesOfPeersMadeNow) {
  const bool python = have_tool("python3");
  const bool zip = have_tool("zip");
  if (!python && !zip) GTEST_SKIP() << "neither python3 nor zip is installed";

  // The set covers compressible and random data, a single byte, nested folders and a name outside
  // ASCII.
  std::vector<std::pair<std::string, std::string>> files = {
      {"src/readme.txt", kKml},
      {"src/Images/Icon.png", kPng},
      {"src/data/noise.bin", random_bytes(30000, 11)},
      {"src/data/zeros.bin", std::string(50000, '\0')},
      {"src/data/one.bin", "1"},
      {"src/\xC3\xA9t\xC3\xA9.txt", "summer"},
  };
  for (const auto& [name, content] : files) write(name, content);

  std::vector<std::string> archives;
  if (zip) {
    ASSERT_TRUE(run("cd src && zip -q -r ../cli.zip ."));
    // Sending the output through cat leaves zip with a pipe it cannot seek in, so it cannot go
    // back and fill in the sizes.
    ASSERT_TRUE(run("cd src && zip -q -r - . | cat > ../cli_pipe.zip"));  // data descriptors
    archives.insert(archives.end(), {"cli.zip", "cli_pipe.zip"});
  }
  if (python) {
    // The Pipe class has no way to seek, which forces zipfile to write data descriptors. Names of
    // odd length are deflated and the others stored, so both archives mix the methods: noise.bin
    // with 9 letters is deflated, Icon.png with 8 is stored. Each entry also carries an extra
    // field the reader has to step over.
    write("make.py",
          "import io, os, sys, zipfile\n"
          "class Pipe(io.RawIOBase):\n"
          "    def __init__(self): self.data = bytearray()\n"
          "    def writable(self): return True\n"
          "    def write(self, b): self.data += b; return len(b)\n"
          "def fill(z):\n"
          "    for root, _, names in os.walk('src'):\n"
          "        for n in sorted(names):\n"
          "            p = os.path.join(root, n)\n"
          "            info = zipfile.ZipInfo(os.path.relpath(p, 'src'))\n"
          "            info.compress_type = zipfile.ZIP_DEFLATED if len(n) % 2 else zipfile.ZIP_STORED\n"
          "            info.extra = b'\\xfe\\xca\\x04\\x00TEST'\n"
          "            with open(p, 'rb') as f: z.writestr(info, f.read())\n"
          "with zipfile.ZipFile('py.zip', 'w') as z: fill(z)\n"
          "pipe = Pipe()\n"
          "with zipfile.ZipFile(pipe, 'w') as z: fill(z)\n"
          "open('py_pipe.zip', 'wb').write(pipe.data)\n");
    ASSERT_TRUE(run("python3 make.py"));
    archives.insert(archives.end(), {"py.zip", "py_pipe.zip"});
  }

  for (const std::string& a : archives) {
    FileSourceList list;
    ASSERT_TRUE(list.AddArchive(wide(path(a)), false, false));
    for (const auto& [name, content] : files) {
      const std::string entry = name.substr(4);  // without "src/"
      // Python flags its UTF-8 names; Info-ZIP zip stores the bytes of the file name without
      // the flag, and such names read as CP437, as the format says.
      const str_t wanted = a.starts_with("cli") ? str_t(platform::cp437_to_utf16(entry)) : wide(entry);
      // Looking in the archive first makes sure that the entry comes from there before it is
      // opened through the list.
      auto s = list.ArchiveAt(0).Find(wanted) >= 0 ? list.Open(wanted) : nullptr;
      ASSERT_NE(s, nullptr) << a << ": " << entry;
      EXPECT_EQ(read_all(*s), content) << a << ": " << entry;
    }
  }
}

// Damage inside an entry must not hide its neighbours: both entries are still listed, the damaged
// one opens as null and the one after it reads normally.
TEST(ZipReader, CorruptEntriesDoNotOpen) {
  const std::string content = kKml;
  struct Case {
    const char* label;
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*spoil)(RawEntry&);
  };
  // Each change leaves the stated compressed size in step with the data present, so the scan still
  // finds the next header. The cut stream therefore reduces both by 8. 0x7FFFFFF0 still fits a
  // signed 32-bit size and 0xFFFFFFF0 does not, so the two large sizes test different limits.
  const Case cases[] = {
      {"size one more", [](RawEntry& e) { e.uncompressed += 1; }},
      {"size one less", [](RawEntry& e) { e.uncompressed -= 1; }},
      {"huge size", [](RawEntry& e) { e.uncompressed = 0x7FFFFFF0; }},
      {"size beyond 32-bit streams", [](RawEntry& e) { e.uncompressed = 0xFFFFFFF0; }},
      {"wrong crc", [](RawEntry& e) { e.crc ^= 1; }},
      {"flipped data", [](RawEntry& e) { e.data[e.data.size() / 2] ^= 0x55; }},
      {"cut stream", [](RawEntry& e) {
         e.data.resize(e.data.size() - 8);
         e.compressed -= 8;
       }},
      {"garbage", [](RawEntry& e) { std::fill(e.data.begin(), e.data.end(), '\xff'); }},
      {"unknown method", [](RawEntry& e) { e.method = 12; }},
  };
  for (const Case& c : cases) {
    RawEntry e = deflated_entry("doc.kml", content);
    c.spoil(e);
    const std::string bytes = local_header(e) + local_header(stored_entry("after.txt", "ok"));
    MemoryInputStream archive(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                              str_t());
    ZipReader zip(false, false, &archive);
    // Listing uses headers alone; sizes, CRC and method are judged when an entry is opened.
    ASSERT_EQ(zip.Count(), 2) << c.label;
    EXPECT_EQ(zip.Open(str_t(u"doc.kml")), nullptr) << c.label;
    auto after = zip.Open(str_t(u"after.txt"));
    ASSERT_NE(after, nullptr) << c.label;
    EXPECT_EQ(read_all(*after), "ok");
  }

  RawEntry odd = stored_entry("odd.bin", "abcd");
  odd.uncompressed = 3;  // a stored entry whose two sizes differ
  const std::string bytes = local_header(odd);
  MemoryInputStream archive(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), str_t());
  ZipReader zip(false, false, &archive);
  ASSERT_EQ(zip.Count(), 1);
  EXPECT_EQ(zip.OpenAt(0), nullptr);
  // Indexes outside the list, above or below, give null instead of reading past the entries.
  EXPECT_EQ(zip.OpenAt(1), nullptr);
  EXPECT_EQ(zip.OpenAt(-1), nullptr);
}

TEST(ZipReader, HeadersClaimingMoreThanTheStreamEndTheScan) {
  const std::string first = local_header(stored_entry("first.txt", "1"));
  struct Case {
    const char* label;
    std::string tail;
  };
  RawEntry long_data = stored_entry("second.txt", "2");
  // Claims 1000 bytes where a single one follows.
  long_data.compressed = long_data.uncompressed = 1000;
  RawEntry descriptor_without_directory = deflated_entry("third.txt", "333");
  // Bit 0x0008 says that the sizes come after the data. With zeros in the header and no central
  // directory, the end of the entry cannot be known.
  descriptor_without_directory.flags = 0x0008;
  descriptor_without_directory.compressed = descriptor_without_directory.uncompressed = 0;
  // Each tail breaks off at a different stage. 35 bytes cover the 30-byte header and half of the
  // 10-byte name, and 20 bytes do not even complete the header.
  const Case cases[] = {
      {"data beyond the end", local_header(long_data)},
      {"name beyond the end", local_header(stored_entry("second.txt", "2")).substr(0, 35)},
      {"header cut short", local_header(stored_entry("second.txt", "2")).substr(0, 20)},
      {"sizes only in a missing directory", local_header(descriptor_without_directory)},
      {"another record", std::string("PK\x01\x02", 4) + std::string(60, '\0')},
  };
  for (const Case& c : cases) {
    const std::string bytes = first + c.tail;
    MemoryInputStream archive(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                              str_t());
    ZipReader zip(false, false, &archive);
    // What was found before the broken header stays usable; the scan stops without discarding it.
    ASSERT_EQ(zip.Count(), 1) << c.label;
    EXPECT_TRUE(zip.EntryAt(0).full_name == u"first.txt");
  }

  // A null stream gives an empty archive on which lookups still work.
  ZipReader empty(true, true, nullptr);
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_EQ(empty.Open(str_t(u"x")), nullptr);
}

// Every prefix of a sound archive: the reader keeps what is whole and opens nothing wrong.
TEST(ZipReader, EveryTruncationOfAnArchive) {
  const std::vector<RawEntry> entries = {deflated_entry("a.kml", kKml), stored_entry("b.png", kPng),
                                         deflated_entry("c.txt", std::string(300, 'c'))};
  std::string whole;
  for (const RawEntry& e : entries) whole += local_header(e);
  // Both ends are included: n = 0 is an empty stream and n = size() the whole archive.
  for (size_t n = 0; n <= whole.size(); ++n) {
    // The stream is given the first n bytes as its full length, so a cut falls once at every
    // position of every header, name and data block.
    MemoryInputStream archive(reinterpret_cast<const uint8_t*>(whole.data()), static_cast<int32_t>(n), str_t());
    ZipReader zip(false, false, &archive);
    ASSERT_LE(zip.Count(), 3);
    for (int32_t i = 0; i < zip.Count(); ++i) {
      auto s = zip.OpenAt(i);
      // An entry whose data is cut off must be missing from the list, not listed and then refused.
      ASSERT_NE(s, nullptr) << "a listed entry is whole, cut at " << n;
      // The stated size has to match the bytes that reading delivers.
      EXPECT_EQ(static_cast<size_t>(s->Size()), read_all(*s).size());
    }
  }
}

// Both entry streams read from the same archive stream. Taking turns works if each keeps its own
// position and moves the archive there before reading; relying on where the last read ended would
// mix the a and b bytes.
TEST(ZipReader, StoredEntriesOfOneArchiveReadInTurns) {
  const std::string a(100, 'a'), b(100, 'b');
  const std::string bytes = local_header(stored_entry("a", a)) + local_header(stored_entry("b", b));
  MemoryInputStream archive(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), str_t());
  ZipReader zip(false, false, &archive);
  auto sa = zip.Open(str_t(u"a"));
  auto sb = zip.Open(str_t(u"b"));
  ASSERT_TRUE(sa && sb);
  std::string got_a, got_b;
  char buf[10];
  // Ten rounds of 10 bytes read each 100-byte entry to its end.
  for (int i = 0; i < 10; ++i) {
    got_a.append(buf, static_cast<size_t>(sa->Read(buf, 10)));
    got_b.append(buf, static_cast<size_t>(sb->Read(buf, 10)));
  }
  EXPECT_EQ(got_a, a);
  EXPECT_EQ(got_b, b);
}

}  // namespace
