// tarnwick-cli cat, find and list --sha1, and extract's patterns: bytes as stored, hits, digests,
// JSON and exit statuses.
#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <zlib.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "format/ResTypes.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using testing::TPackBuilder;
using testing::TRun;

constexpr char kAbcSha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";  // SHA-1 of "abc"

class CliLookInside : public testing::TCliFixture {
 protected:
  void SetUp() override {
    // A needle that straddles the reader's first piece of 1 MiB, so that a search that looks at
    // the pieces alone would miss it.
    std::string big(3 << 20, 'x');
    big.replace((1 << 20) - 3, 6, "NEEDLE");
    binary_ = std::string("\0\x01\x02\xFF text", 9);
    pack_ = Pack(TPackBuilder()
                     .Add("abc", 2009, "abc")
                     .Add("big", 10, big)
                     .Add("tex", 3, binary_)
                     .Add("ABC", 2017, "2DA V2.0\n"));
    std::filesystem::create_directories(dir_ / "tree" / "sub");
    Pack(TPackBuilder().Add("deep", 2009, "void main() { NEEDLE(); }"), "tree/sub/deep.hak");
    testing::WriteAll(dir_ / "tree" / "notes.txt", std::string("not a pack"));
#ifndef _WIN32
    // A link to a folder (the Windows runtime makes none): find does not follow it.
    std::filesystem::create_directory_symlink(dir_ / "tree" / "sub", dir_ / "tree" / "link");
#endif
    tree_ = (dir_ / "tree").string();
  }
  std::string pack_, tree_, binary_;
};

TEST_F(CliLookInside, CatWritesTheBytesExactly) {
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"abc.nss", "abc"}, {"TEX.TGA", binary_}, {"abc.2da", "2DA V2.0\n"}}) {
    TRun run = Run({"cat", pack_, name});
    EXPECT_EQ(run.Status, 0) << name << run.Err;
    EXPECT_EQ(run.Out, bytes) << name;
  }
  TRun missing = Run({"cat", pack_, "nope.nss"});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Err.find("no resource named \"nope.nss\""), std::string::npos) << missing.Err;
  EXPECT_EQ(Run({"cat", pack_}).Status, 2);
  EXPECT_EQ(Run({"cat", (dir_ / "tree" / "notes.txt").string(), "abc.nss"}).Status, 1);
}

TEST_F(CliLookInside, CatFindAndSha1SeeTheDecompressedBytesOfAnE1Pack) {
  // Long enough that the decoder hands it over in more than one piece; "NEEDLE" past the first.
  std::string script(3 << 20, 'x');
  script.replace((2 << 20) + 5, 6, "NEEDLE");
  const std::string e1 = Pack(TPackBuilder()
                                  .Version(TPackVersion::E10)
                                  .AddStored("small", 2009, "abc", testing::ZstdBuffer("abc"))
                                  .AddStored("big", 10, script, testing::ZstdBuffer(script)),
                              "module.mod");
  TRun big = Run({"cat", e1, "big.txt"});
  EXPECT_EQ(big.Status, 0) << big.Err;
  EXPECT_TRUE(big.Out == script) << "the decompressed bytes, exactly (" << big.Out.size() << " bytes)";
  EXPECT_EQ(Run({"cat", e1, "small.nss"}).Out, "abc");
  TRun found = Run({"find", "*", e1, "--contains", "NEEDLE"});
  EXPECT_EQ(found.Out, e1 + ": big.txt (3145728)\n") << found.Err;
  EXPECT_EQ(Run({"find", "small.*", e1, "--sha1"}).Out, e1 + ": small.nss (3) " + kAbcSha1 + "\n");
}

std::uint32_t Be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// A PNG read back with zlib: every chunk's CRC checked, the IDATs inflated, and the rows of
// 8-bit RGBA taken out (each row filtered by "none", as the writer stores them). Empty when not so.
struct TPng {
  std::uint32_t Width = 0, Height = 0;
  std::vector<unsigned char> Rgba;
};
TPng ReadPng(const std::string& png) {
  TPng read;
  if (png.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0) return {};
  std::string idat;
  bool ended = false;
  for (std::size_t at = 8; at + 12 <= png.size() && !ended;) {
    const std::uint32_t length = Be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    const auto* typed = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    if (Be32(png, at + 8 + length) != crc32(0, typed, length + 4)) return {};
    if (type == "IHDR") {
      read.Width = Be32(png, at + 8);
      read.Height = Be32(png, at + 12);
      if (png.substr(at + 16, 5) != std::string("\x08\x06\x00\x00\x00", 5)) return {};
    } else if (type == "IDAT") {
      idat += png.substr(at + 8, length);
    }
    ended = type == "IEND";
    at += 12 + length;
  }
  const std::size_t row = std::size_t{read.Width} * 4 + 1;
  std::vector<unsigned char> raw(row * read.Height);
  uLongf size = static_cast<uLongf>(raw.size());
  const auto* deflated = reinterpret_cast<const Bytef*>(idat.data());
  if (!ended || uncompress(raw.data(), &size, deflated, static_cast<uLong>(idat.size())) != Z_OK ||
      size != raw.size())
    return {};
  for (std::uint32_t y = 0; y < read.Height; ++y) {
    if (raw[y * row] != 0) return {};
    read.Rgba.insert(read.Rgba.end(), raw.begin() + static_cast<std::ptrdiff_t>(y * row + 1),
                     raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  return read;
}

TEST_F(CliLookInside, CatPngWritesTheDecodedTextureAsPng) {
  const auto type = [](const char* ext) {
    return StandardTypeOf(ext);
  };
  // A 4x4 DXT1 texture under the engine's header: rows red, blue and the two shades between; a
  // 2x1 run-length TGA (one run of a half-transparent green); a 1x1 PLT of shade 77.
  const std::string dds = std::string("\x04\0\0\0\x04\0\0\0\x03\0\0\0\x08\0\0\0\0\0\0\0", 20) +
                          std::string("\x00\xF8\x1F\x00\x00\x55\xAA\xFF", 8);
  std::string tga(18, '\0');
  tga[2] = 10, tga[12] = 2, tga[14] = 1, tga[16] = 32, tga[17] = 0x28;
  tga += std::string("\x81\x00\xFF\x00\x80", 5);
  std::string plt = std::string("PLT V1  ", 8) + std::string(8, '\0') + std::string("\x01\0\0\0\x01\0\0\0", 8);
  plt += std::string("\x4D\x02", 2);
  const std::string pack = Pack(TPackBuilder()
                                    .Add("tex", type("dds"), dds)
                                    .Add("run", type("tga"), tga)
                                    .Add("cloth", type("plt"), plt)
                                    .Add("cut", type("tga"), tga.substr(0, 20))
                                    .Add("notes", type("txt"), "text"),
                                "images.hak");
  const std::vector<unsigned char> red = {255, 0, 0, 255}, blue = {0, 0, 255, 255}, nearRed = {170, 0, 85, 255},
                                   nearBlue = {85, 0, 170, 255};
  std::vector<unsigned char> ddsPixels;
  for (const auto* colour : {&red, &blue, &nearRed, &nearBlue})
    for (int x = 0; x < 4; ++x) ddsPixels.insert(ddsPixels.end(), colour->begin(), colour->end());
  struct {
    const char* name;
    std::uint32_t width, height;
    std::vector<unsigned char> rgba;
  } cases[] = {
      {"tex.dds", 4, 4, ddsPixels},
      {"run.tga", 2, 1, {0, 255, 0, 128, 0, 255, 0, 128}},
      {"cloth.plt", 1, 1, {77, 77, 77, 255}},
  };
  for (const auto& c : cases) {
    const TRun run = Run({"cat", pack, c.name, "--png"});
    ASSERT_EQ(run.Status, 0) << c.name << run.Err;
    const TPng png = ReadPng(run.Out);
    EXPECT_EQ(png.Width, c.width) << c.name;
    EXPECT_EQ(png.Height, c.height) << c.name;
    EXPECT_EQ(png.Rgba, c.rgba) << c.name;
  }
  for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
           {"cut.tga", "\"cut.tga\" is not converted to PNG: the TGA's pixels end"},
           {"notes.txt", "\"notes.txt\" is not converted to PNG: not a texture"}}) {
    const TRun refused = Run({"cat", pack, name, "--png"});
    EXPECT_EQ(refused.Status, 1) << name;
    EXPECT_EQ(refused.Out, "") << name;
    EXPECT_NE(refused.Err.find(reason), std::string::npos) << refused.Err;
  }
}

TEST_F(CliLookInside, CatRefusesBinaryBytesToATerminalUnlessForced) {
#ifdef _WIN32
  GTEST_SKIP() << "the terminal is a pseudo-terminal of POSIX's (posix_openpt)";
#else
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);

  TRun refused = Run({"cat", pack_, "tex.tga"}, terminal);
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("not text"), std::string::npos) << refused.Err;
  // C1 controls as single bytes or as UTF-8 characters, like C0 ones; UTF-8 text passes.
  const std::string c1 = Pack(TPackBuilder()
                                  .Add("csi", 10, "a \x9B" "2J")
                                  .Add("utf8csi", 10, "a \xC2\x9B" "2J")
                                  .Add("quotes", 10, "\xE2\x80\x9Cq\xE2\x80\x9D"),
                              "c1.hak");
  for (const auto& [name, status] : std::vector<std::pair<std::string, int>>{
           {"csi.txt", 1}, {"utf8csi.txt", 1}, {"quotes.txt", 0}})
    EXPECT_EQ(Run({"cat", c1, name}, terminal).Status, status) << name;
  EXPECT_EQ(Run({"cat", pack_, "abc.nss"}, terminal).Status, 0);
  EXPECT_EQ(Run({"cat", pack_, "tex.tga", "--force"}, terminal).Status, 0);
  close(master);
#endif
}

TEST_F(CliLookInside, FindMatchesGlobsInPacksAndUnderDirectories) {
  const std::string deep = tree_ + "/sub/deep.hak";
  struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"find", "*.nss", pack_}, 0, pack_ + ": abc.nss (3)\n"},
      {{"find", "A?C.*", pack_}, 0, pack_ + ": abc.nss (3)\n" + pack_ + ": ABC.2da (9)\n"},
      {{"find", "*.tga", "big.*", pack_}, 0, pack_ + ": big.txt (3145728)\n" + pack_ + ": tex.tga (9)\n"},
      // Under a directory every pack is searched once, the linked directory not at all.
      {{"find", "*.nss", tree_, pack_}, 0, deep + ": deep.nss (25)\n" + pack_ + ": abc.nss (3)\n"},
      {{"find", "*.mdl", pack_, tree_}, 1, ""},
      {{"find", "*", pack_, "--contains", "NEEDLE"}, 0, pack_ + ": big.txt (3145728)\n"},
      {{"find", "*", tree_, pack_, "--bytes", "ff 20 74"}, 0, pack_ + ": tex.tga (9)\n"},
      {{"find", "*", pack_, "--contains", "needle"}, 1, ""},
      {{"find", "*.nss", pack_, "--sha1"}, 0, pack_ + ": abc.nss (3) " + kAbcSha1 + "\n"},
  };
  for (const auto& c : cases) {
    TRun run = Run(c.args);
    EXPECT_EQ(run.Status, c.status) << c.args[1] << run.Err;
    EXPECT_EQ(run.Out, c.out) << c.args[1];
  }
}

TEST_F(CliLookInside, FindJsonParses) {
  TRun run = Run({"find", "abc.*", pack_, "--json", "--sha1"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const json hits = json::parse(run.Out).at("hits");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], json({{"pack", pack_},
                           {"index", 0},
                           {"name", "abc"},
                           {"type", 2009},
                           {"ext", "nss"},
                           {"size", 3},
                           {"sha1", kAbcSha1}}));
  EXPECT_EQ(hits[1].at("index"), 3);
  EXPECT_EQ(hits[1].at("ext"), "2da");
  TRun plain = Run({"find", "abc.*", pack_, "--json"});
  EXPECT_FALSE(json::parse(plain.Out).at("hits")[0].contains("sha1"));
  EXPECT_EQ(json::parse(Run({"find", "*.mdl", pack_, "--json"}).Out), json::parse(R"({"hits": []})"));
}

TEST_F(CliLookInside, FindTellsUsageErrorsAndUnreadablePacksWithTwo) {
  // As find names a file below a folder it was given: the folder's text, then "/" and the name.
  const std::string damaged = tree_ + "/damaged.hak";
  testing::WriteAll(dir_ / "tree" / "damaged.hak", std::string("HAK V1.0\x01", 9));
  const std::vector<std::vector<std::string>> usage = {
      {"find", "*.nss"},
      {"find", "*.nss", (dir_ / "missing.hak").string()},
      {"find", "*", pack_, "--contains", "a", "--bytes", "61"},
      {"find", "*", pack_, "--bytes", "6"},
      {"find", "*", pack_, "--bytes", "zz"},
  };
  for (const auto& args : usage) EXPECT_EQ(Run(args).Status, 2) << args.back();

  // The damaged pack is told; the others are still searched.
  TRun run = Run({"find", "*.nss", tree_, pack_});
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find(damaged), std::string::npos) << run.Err;
  EXPECT_NE(run.Out.find(pack_ + ": abc.nss (3)\n"), std::string::npos) << run.Out;
  EXPECT_EQ(Run({"find", "*", (dir_ / "tree" / "notes.txt").string()}).Status, 2);
}

TEST_F(CliLookInside, FindSearchesTheRestOfATreePastAFolderThatCannotBeRead) {
#ifdef _WIN32
  GTEST_SKIP() << "the closed folder is made by its POSIX mode bits";
#else
  std::filesystem::create_directories(dir_ / "tree" / "closed");
  Pack(TPackBuilder().Add("hidden", 2009, "x"), "tree/closed/hidden.hak");
  Pack(TPackBuilder().Add("later", 2009, "x"), "tree/zz.hak");
  ASSERT_EQ(::chmod((dir_ / "tree" / "closed").c_str(), 0), 0);
  if (::access((dir_ / "tree" / "closed").c_str(), R_OK) == 0) {
    ::chmod((dir_ / "tree" / "closed").c_str(), 0755);
    GTEST_SKIP() << "this user reads a folder of mode 0 (root)";
  }
  const TRun run = Run({"find", "*.nss", tree_, pack_});
  ::chmod((dir_ / "tree" / "closed").c_str(), 0755);
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err, "Cannot read directory \"" + (dir_ / "tree" / "closed").string() + "\": Permission denied\n");
  EXPECT_EQ(run.Out, tree_ + "/sub/deep.hak: deep.nss (25)\n" + tree_ + "/zz.hak: later.nss (1)\n" + pack_ +
                         ": abc.nss (3)\n");
#endif
}

TEST_F(CliLookInside, ListSha1GivesEachResourcesDigest) {
  TRun lines = Run({"list", pack_, "--sha1"});
  ASSERT_EQ(lines.Status, 0) << lines.Err;
  EXPECT_EQ(lines.Out.substr(0, lines.Out.find('\n')), std::string("0: abc.nss (3) ") + kAbcSha1);
  const json resources = json::parse(Run({"list", pack_, "--sha1", "--json"}).Out).at("resources");
  ASSERT_EQ(resources.size(), 4u);
  EXPECT_EQ(resources[0].at("sha1"), kAbcSha1);
  EXPECT_EQ(resources[3].at("sha1"), "8df34a0bdeb4e7c9d006ee020f4cde537fd12ae2");
}

TEST_F(CliLookInside, ExtractTakesGlobs) {
  const std::string out = (dir_ / "out").string();
  std::filesystem::create_directory(out);
  TRun run = Run({"extract", pack_, out, "*.2DA", "abc.*", "z*"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, out + "/ABC.2da\n" + out + "/abc.nss\n");
  EXPECT_EQ(run.Err, "These files could not be extracted:\nz*: no resource of the pack matches it\n");
  EXPECT_EQ(Text(dir_ / "out" / "ABC.2da"), "2DA V2.0\n");
}

}  // namespace
}  // namespace tarnwick
