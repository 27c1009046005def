// A pack's layout and the findings about it: every code on a small pack that shows it, and the
// layout's refusals against the reader's own on every prefix of a pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "analysis/Layout.h"
#include "analysis/Verify.h"
#include "format/PackReader.h"
#include "format/PackWriter.h"
#include "format/Text.h"
#include "support/PackBuilder.h"

namespace tarnwick::analysis {
namespace {

using testing::GetLe32;
using testing::SetLe32;
using testing::TPackBuilder;
using TSev = TSeverity;

class LayoutVerifyTest : public ::testing::Test {
 protected:
  // Each call writes the same pack.hak, so a later pack replaces the earlier one. A test that
  // still needs an earlier pack has to finish with it first.
  std::filesystem::path Write(const std::vector<unsigned char>& bytes) {
    testing::WriteAll(dir_ / "pack.hak", bytes);
    return dir_ / "pack.hak";
  }
  std::vector<TFinding> Verify(const std::vector<unsigned char>& bytes) {
    return VerifyPack(TInputFile(Write(bytes)), StandardTypes());
  }
  testing::TTempDir dir_;
};

// A pack laid out as another program might: 160-byte header, LocalizedStringSize its true size.
TPackBuilder Sample() {
  // The sizes matter to the tests below: the resources take 5, 13 and 8 bytes, and the description
  // takes 12, which is 8 bytes before the text and 4 for "desc". Changing any of them changes the
  // figures expected later.
  return TPackBuilder()
      .Description("desc")
      .Add("sword", 2002, "MODEL")
      .Add("script", 2009, "void main(){}")
      .Add("table", 2017, "2DA V2.0");
}

// The same in E1.0, one resource compressed by each algorithm.
TPackBuilder E1Sample() {
  // The model and the script go in compressed, while the table is stored as it is, so one pack
  // covers all three ways of storing a resource.
  const std::string model(20000, 'm'), script = "void main(){}";
  return TPackBuilder()
      .Version(TPackVersion::E10)
      .Description("desc")
      .AddStored("sword", 2002, model, testing::ZstdBuffer(model))
      .AddStored("script", 2009, script, testing::ZlibBuffer(script))
      .Add("table", 2017, "2DA V2.0");
}

// Gives the place of a resource's entry in a V1.0 resource list, whose start the header holds at
// byte 28. An entry has 8 bytes, the offset first and the size at +4. E1.0 entries have 16 bytes,
// so the E1.0 cases work out their places themselves.
std::uint32_t Slot(const std::vector<unsigned char>& bytes, std::uint32_t index) {
  return GetLe32(bytes, 28) + 8 * index;
}

// The part of a finding that the table below compares. The message is left out here and checked
// word for word in the tests that follow.
struct TExpected {
  TSev Severity;
  std::string Code;
  std::vector<std::uint32_t> Resources;
  bool operator==(const TExpected&) const = default;
};

// Lets a failed comparison print findings in readable form. It has to stay in the namespace of
// TExpected, where googletest looks it up by argument type.
std::ostream& operator<<(std::ostream& out, const TExpected& e) {
  out << SeverityName(e.Severity) << " " << e.Code << " [";
  for (auto i : e.Resources) out << i << " ";
  return out << "]";
}

TEST_F(LayoutVerifyTest, EveryFindingHasItsCodeSeverityAndResources) {
  const auto sample = Sample().Bytes();
  // The file size doubles as the first offset past the end, so a block or resource placed there is
  // out of bounds.
  const auto size = static_cast<std::uint32_t>(sample.size());
  const std::uint32_t data0 = GetLe32(sample, Slot(sample, 0));
  struct TCase {
    const char* Name;
    std::function<std::vector<unsigned char>()> Bytes;
    std::vector<TExpected> Findings;
  };
  // Turns an edit of the sample into a case's byte source. The inner lambda captures by value
  // because it is called long after this one has returned, and it copies the sample on each call,
  // so one case's edits do not reach the next.
  auto mutated = [&](std::function<void(std::vector<unsigned char>&)> mutate) {
    return [=] {
      auto bytes = sample;
      mutate(bytes);
      return bytes;
    };
  };
  // Each case builds its pack when the loop reaches it and lists the findings in the order they
  // must come. The type 0x000107D2 among the cases has 2002 in its low 16 bits, the type used for
  // the model, yet must be unknown: the type is compared as a whole 32-bit number. The case of
  // uncovered bytes cuts resource 0 from 5 bytes to 3, which leaves 2 that belong to nothing.
  const std::vector<TCase> cases = {
      {"a sound pack", [&] { return sample; }, {}},
      {"a sound module", [] { return Sample().Signature("MOD ", "V1.0").Bytes(); }, {}},
      {"a sound E1.0 pack", [] { return E1Sample().Bytes(); }, {}},
      {"E1.0: a flipped byte of a resource stored as it is",
       [] {
         auto bytes = E1Sample().Bytes();
         // Goes through the header to the 16-byte entry of resource 2, then to its first data
         // byte. Nothing about offsets or sizes changes, so the digest alone can show the damage.
         bytes[GetLe32(bytes, GetLe32(bytes, 28) + 16 * 2)] ^= 1;
         return bytes;
       },
       {{TSev::Error, kSha1Mismatch, {2}}}},
      {"E1.0: a compressed buffer cut short, another that holds a byte more than declared",
       [] {
         const std::string data(9000, 'q');
         std::string cut = testing::ZlibBuffer(data);
         // The cut buffer ends too early for its 9000 bytes, while the second one unpacks to 9001
         // where its entry says 9000. Both count as bad data, and no digest finding is expected on
         // top.
         cut.resize(cut.size() - 3);
         return E1Sample()
             .AddStored("cut", 10, data, cut)
             .AddStored("other", 10, data, testing::ZstdBuffer(data + "!"))
             .Bytes();
       },
       {{TSev::Error, kBadCompressedData, {3}}, {TSev::Error, kBadCompressedData, {4}}}},
      {"E1.0: a compressed buffer whose digest is not its bytes'",
       [] {
         const std::string data(9000, 'q');
         // The buffer unpacks to the right length, so the replaced digest of the resource just
         // added is the one thing wrong.
         return E1Sample().AddStored("wrong", 10, data, testing::ZstdBuffer(data)).Sha1({}).Bytes();
       },
       {{TSev::Error, kSha1Mismatch, {3}}}},
      {"E1.0: resources that all lie in one buffer declaring 4 GiB - 1",
       [] {
         // The bytes after the header are no compressed data. Decoding them would give a bad-data
         // finding, so the expected too-large finding shows that the declared size is judged
         // first.
         const std::string bomb = testing::BufferHeader(2, 0xFFFFFFFFu) + "never decoded";
         auto bytes = E1Sample()
                          .AddStored("a", 10, "x", bomb)
                          .AddStored("b", 10, "x", bomb)
                          .AddStored("c", 10, "x", bomb)
                          .Bytes();
         const std::uint32_t slots = GetLe32(bytes, 28);
         for (std::uint32_t i = 3; i < 6; ++i) {
           // Points resources 3 to 5 at the buffer of resource 3 and makes their entries declare
           // the same size as the buffer's header. Overlaps are expected against resource 3, as
           // {3, 4} and {3, 5}, with no pair {4, 5}. The two buffers no longer pointed at become
           // unused bytes.
           SetLe32(bytes, slots + 16 * i, GetLe32(bytes, slots + 16 * 3));
           SetLe32(bytes, slots + 16 * i + 12, 0xFFFFFFFFu);
         }
         return bytes;
       },
       {{TSev::Error, kTooLargeToCheck, {3}},
        {TSev::Error, kTooLargeToCheck, {4}},
        {TSev::Error, kTooLargeToCheck, {5}},
        {TSev::Warning, kOverlap, {3, 4}},
        {TSev::Warning, kOverlap, {3, 5}},
        {TSev::Warning, kOverContentServerLimit, {3}},
        {TSev::Warning, kOverContentServerLimit, {4}},
        {TSev::Warning, kOverContentServerLimit, {5}},
        {TSev::Note, kUnusedBytes, {}}}},
      {"E1.0: two resources of one buffer, one with another digest",
       [] {
         const std::string data(9000, 'q');
         auto bytes = E1Sample()
                          .AddStored("right", 10, data, testing::ZstdBuffer(data))
                          .AddStored("wrong", 10, data, testing::ZstdBuffer(data))
                          .Sha1({})
                          .Bytes();
         const std::uint32_t slots = GetLe32(bytes, 28);
         // Resource 4 now reads the buffer of resource 3 but keeps its own digest. The mismatch
         // must name resource 4 alone, so a shared buffer still has to be compared with the digest
         // of each resource that uses it.
         SetLe32(bytes, slots + 16 * 4, GetLe32(bytes, slots + 16 * 3));
         return bytes;
       },
       {{TSev::Error, kSha1Mismatch, {4}}, {TSev::Warning, kOverlap, {3, 4}}, {TSev::Note, kUnusedBytes, {}}}},
      {"another archive",
       [] { return std::vector<unsigned char>{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0}; },
       {{TSev::Error, kNotAPack, {}}}},
      {"header cut short", mutated([](auto& b) { b.resize(30); }), {{TSev::Error, kOutOfBounds, {}}}},
      {"key list past the end", mutated([=](auto& b) { SetLe32(b, 24, size); }), {{TSev::Error, kOutOfBounds, {}}}},
      {"the description past the end, two resources too",
       mutated([&](auto& b) {
         // Three separate faults in one pack: the localized strings start at the end of the file,
         // resource 0 has a size that runs past the end from where it starts, and resource 2
         // starts beyond the end. The finding about the strings has no resource index, and
         // resource 1, left as it was, gets no finding.
         SetLe32(b, 20, size);
         SetLe32(b, Slot(b, 0) + 4, size);
         SetLe32(b, Slot(b, 2), size + 1);
       }),
       {{TSev::Error, kOutOfBounds, {}}, {TSev::Error, kOutOfBounds, {0}}, {TSev::Error, kOutOfBounds, {2}}}},
      {"more localized strings counted than there are",
       mutated([](auto& b) { SetLe32(b, 8, 3); }),
       {{TSev::Error, kOutOfBounds, {}}}},
      {"one name twice, letter case ignored",
       [] { return Sample().Add("SWORD", 2002, "x").Add("sword", 3, "y").Bytes(); },
       {{TSev::Warning, kDuplicateName, {0, 3}}}},
      {"names that cannot be extracted",
       [] {
         // The first name is 16 zero bytes, which leaves no characters to name a file with. The
         // last, "fine.name", is the counterexample: a dot inside a name is no reason for a
         // finding.
         return TPackBuilder()
             .AddRaw(std::vector<unsigned char>(16, 0), 10, "1")
             .Add(".", 10, "2")
             .Add("..", 10, "3")
             .Add("a/b", 10, "4")
             .Add("a\\b", 10, "5")
             .Add("bell\x07", 10, "6")
             .Add("fine.name", 10, "7")
             .Bytes();
       },
       {{TSev::Warning, kUnsafeName, {0}},
        {TSev::Warning, kUnsafeName, {1}},
        {TSev::Warning, kUnsafeName, {2}},
        {TSev::Warning, kUnsafeName, {3}},
        {TSev::Warning, kUnsafeName, {4}},
        {TSev::Warning, kUnsafeName, {5}}}},
      {"names Windows cannot hold, and names beside them it can",
       [] {
         // Device names count whatever their letter case, and also with an ending or a trailing
         // space, as in "AUX.tex", "com1 " and "nul .a". Resources 6 and 7 are no device names but
         // end in a dot or a space. The last four only resemble device names and must give
         // nothing.
         return TPackBuilder()
             .Add("con", 10, "1")
             .Add("AUX.tex", 10, "2")
             .Add("lpt9", 10, "3")
             .Add("com1 ", 10, "4")
             .Add("CONIN$", 10, "5")
             .Add("nul .a", 10, "6")
             .Add("trail.", 10, "7")
             .Add("trail ", 10, "8")
             .Add("console", 10, "9")
             .Add("com0", 10, "10")
             .Add("lpt10", 10, "11")
             .Add("prn_", 10, "12")
             .Bytes();
       },
       {{TSev::Warning, kWindowsReservedName, {0}},
        {TSev::Warning, kWindowsReservedName, {1}},
        {TSev::Warning, kWindowsReservedName, {2}},
        {TSev::Warning, kWindowsReservedName, {3}},
        {TSev::Warning, kWindowsReservedName, {4}},
        {TSev::Warning, kWindowsReservedName, {5}},
        {TSev::Warning, kWindowsReservedName, {6}},
        {TSev::Warning, kWindowsReservedName, {7}}}},
      {"resources that share bytes",
       mutated([=](auto& b) {
         // Resource 1 starts 2 bytes into the 5 of resource 0, and resource 2 is put exactly on
         // top of resource 0. The pairs come in order of offset, so {0, 2} is ahead of {0, 1}.
         // Resource 1 shares bytes with resource 2 as well, but is reported against one resource
         // only.
         SetLe32(b, Slot(b, 1), data0 + 2);  // inside resource 0, and its own bytes left unused
         SetLe32(b, Slot(b, 2), data0);      // the same place as resource 0
         SetLe32(b, Slot(b, 2) + 4, 5);
       }),
       {{TSev::Warning, kOverlap, {0, 2}}, {TSev::Warning, kOverlap, {0, 1}}, {TSev::Note, kUnusedBytes, {}}}},
      {"resources over the header and the lists",
       mutated([](auto& b) {
         // Resource 0 goes into the header, resource 1 into the key list, and resource 2 onto its
         // own entry in the resource list. What they run into is a block and not a resource, so
         // each finding names a single index.
         SetLe32(b, Slot(b, 0), 20);
         SetLe32(b, Slot(b, 1), GetLe32(b, 24) + 30);
         SetLe32(b, Slot(b, 1) + 4, 4);
         SetLe32(b, Slot(b, 2), Slot(b, 2));
         SetLe32(b, Slot(b, 2) + 4, 1);
       }),
       {{TSev::Warning, kOverlap, {0}},
        {TSev::Warning, kOverlap, {1}},
        {TSev::Warning, kOverlap, {2}},
        {TSev::Note, kUnusedBytes, {}}}},
      {"types the table does not know",
       [] { return Sample().Add("five", 5, "x").Add("high", 0x000107D2u, "y").Bytes(); },
       {{TSev::Warning, kUnknownType, {3}}, {TSev::Warning, kUnknownType, {4}}}},
      {"bytes covered by nothing",
       mutated([=](auto& b) { SetLe32(b, Slot(b, 0) + 4, 3); }),
       {{TSev::Note, kUnusedBytes, {}}}},
      {"a resource without bytes",
       [] { return Sample().Add("empty", 10, "").Bytes(); },
       {{TSev::Note, kZeroSize, {3}}}},
      {"LocalizedStringSize as the desktop program writes it",
       mutated([](auto& b) { SetLe32(b, 12, 0); }),
       {{TSev::Note, kStringSizeMismatch, {}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<TFinding> findings = Verify(c.Bytes());
    std::vector<TExpected> got;
    for (const TFinding& finding : findings) {
      got.push_back({finding.Severity, finding.Code, finding.Resources});
      EXPECT_FALSE(finding.Message.empty());
    }
    // Compares the whole list, so a finding too many, one missing or a different order fails the
    // case.
    EXPECT_EQ(got, c.Findings);
    // Works out from the expected severities what IsOk must say: notes leave a pack OK, while a
    // single warning or error does not.
    const bool ok =
        std::none_of(c.Findings.begin(), c.Findings.end(), [](auto& e) { return e.Severity != TSev::Note; });
    EXPECT_EQ(IsOk(findings), ok);
  }
}

TEST_F(LayoutVerifyTest, MessagesGiveTheFigures) {
  auto bytes = Sample().Add("SWORD", 2002, "x").Bytes();
  const std::uint32_t data0 = GetLe32(bytes, Slot(bytes, 0));
  // Resource 1 keeps its 13 bytes but now covers data0 + 2 to data0 + 15. Its old place ended at
  // data0 + 18, so exactly 3 bytes are left that nothing covers.
  SetLe32(bytes, Slot(bytes, 1), data0 + 2);
  // The strings really take 12 bytes, 8 ahead of the text and 4 for "desc", so the message has to
  // show both the stored 7 and the counted 12.
  SetLe32(bytes, 12, 7);
  const std::vector<TFinding> findings = Verify(bytes);
  std::vector<std::string> messages;
  for (const TFinding& finding : findings) messages.push_back(finding.Message);
  const std::string at = std::to_string(data0);
  const std::string at1 = std::to_string(data0 + 2);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "2 resources are named \"sword.mdl\" (letter case ignored): 0, 3; the game and the editor "
                          "see only one",
                          "resource 1 (\"script.nss\", 13 bytes at " + at1 +
                              ") shares bytes with resource 0 "
                              "(\"sword.mdl\", 5 bytes at " +
                              at + ")",
                          "3 bytes are covered by no block and no resource",
                          "LocalizedStringSize is 7, the localized strings take 12 bytes",
                      }));
}

// A name held by very many resources names the first hundred in the message and counts the rest;
// the finding is still about every one of them.
TEST_F(LayoutVerifyTest, ANameHeldByVeryManyNamesTheFirstHundred) {
  TPackBuilder builder;
  for (int i = 0; i < 150; ++i) builder.Add("same", 10, "x");
  const std::vector<TFinding> findings = Verify(builder.Bytes());
  ASSERT_FALSE(findings.empty());
  std::string listed;
  // Builds "0, 1, ..., 99", with the separator before each index but the first. With 150 holders
  // the message then has to end its list with "and 50 more".
  for (int i = 0; i < 100; ++i) listed += (i ? ", " : "") + std::to_string(i);
  EXPECT_EQ(findings[0].Message, "150 resources are named \"same.txt\" (letter case ignored): " + listed +
                                     " and 50 more; the game and the editor see only one");
  EXPECT_EQ(findings[0].Resources.size(), 150u);
}

TEST_F(LayoutVerifyTest, APackOf2GiBOrMoreIsAWarning) {
  const auto path = Write(Sample().Bytes());
  // Growing the file adds a tail that no entry points at, which is why a second finding about
  // unused bytes is expected beside the one about length.
  std::filesystem::resize_file(path, kSigned32Limit);  // sparse: it takes no room
  const std::vector<TFinding> findings = VerifyPack(TInputFile(path), StandardTypes());
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].Code, kOver2GiB);
  EXPECT_EQ(findings[0].Message,
            "the pack is 2147483648 bytes long: readers that take offsets as signed 32-bit numbers fail on it");
  EXPECT_EQ(findings[1].Code, kUnusedBytes);
  // One byte less is just below the limit. The length warning must go, and the note on the tail is
  // what remains.
  std::filesystem::resize_file(path, kSigned32Limit - 1);
  EXPECT_EQ(VerifyPack(TInputFile(path), StandardTypes()).size(), 1u);
}

TEST_F(LayoutVerifyTest, TheLayoutRefusesWhatTheReaderRefusesOnEveryPrefix) {
  const auto bytes = Sample().Bytes();
  // Runs up to and including the full length, so the last round is the whole pack, which both
  // sides have to accept.
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const auto path = Write({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)});
    const TPackRead read = ReadPack(path);
    TInputFile file(path);
    const std::vector<TFinding> findings = VerifyPack(file, StandardTypes());
    // Looking at the first finding is enough because errors come ahead of warnings and notes, as
    // the expected lists above also require.
    const bool error = !findings.empty() && findings.front().Severity == TSev::Error;
    EXPECT_EQ(error, read.Refused()) << "verify's errors are what the reader refuses";
    const TPackLayout layout = ReadLayout(file);
    const TRefusal* refusal = layout.ReaderRefusal();
    // Stops the test on a disagreement, since the comparison of reasons that follows needs a
    // refusal on both sides.
    ASSERT_EQ(refusal != nullptr, read.Refused());
    if (refusal) {
      // The wording has to be the same, not just the verdict, so a reason changed in the reader
      // has to change in the layout too.
      EXPECT_EQ(refusal->Reason, read.Reason());
    }
  }
}

TEST_F(LayoutVerifyTest, TheLayoutCountsResourceBytesAndBytesCoveredByNothing) {
  TOutputFile out(dir_ / "written.hak", TOutputFile::TMode::Truncate);
  // The data file has to exist before the pack is written, because the resources are given as
  // ranges of it: 4 bytes from 0 and 6 bytes from 4.
  testing::WriteAll(dir_ / "data", std::string("0123456789"));
  const std::vector<TOutputResource> resources = {{ResRefFromName("a"), 10, dir_ / "data", 0, 4},
                                                  {ResRefFromName("b"), 10, dir_ / "data", 4, 6}};
  WritePack(out, "three", resources);
  out.Close();
  const TPackLayout written = ReadLayout(TInputFile(dir_ / "written.hak"));
  EXPECT_EQ(written.HeaderBytes().Size, kHeaderSize);
  EXPECT_EQ(written.StringBytes().Offset, kHeaderSize);
  // One localized string takes 8 bytes ahead of its text, and "three" has 5. Two resources then
  // take 2 x 24 bytes of keys and 2 x 8 bytes of entries.
  EXPECT_EQ(written.StringBytes().Size, 8u + 5);
  EXPECT_EQ(written.KeyListBytes().Size, 48u);
  EXPECT_EQ(written.ResourceListBytes().Size, 16u);
  EXPECT_EQ(written.ResourceBytes(), 10u);
  EXPECT_EQ(written.UnusedBytes(), 0u) << "the written layout leaves no byte unused";

  auto bytes = Sample().ExtraLanguage(3, "drei").Bytes();
  bytes.insert(bytes.end(), 100, 0);                               // a tail nothing points at
  SetLe32(bytes, Slot(bytes, 2) + 4, 3);                           // the last 5 bytes of resource 2 left over
  SetLe32(bytes, Slot(bytes, 1), GetLe32(bytes, Slot(bytes, 0)));  // resource 1 inside resource 0: its own 13 left
  SetLe32(bytes, Slot(bytes, 1) + 4, 2);
  const TPackLayout layout = ReadLayout(TInputFile(Write(bytes)));
  EXPECT_EQ(layout.Strings.Value.size(), 2u);
  // Each language has its own 8 bytes ahead of its text, so "desc" and "drei" take 12 bytes
  // apiece.
  EXPECT_EQ(layout.StringBytes().Size, 12u + 12);
  // The sizes are summed as the entries give them. The 2 bytes of resource 1 lie inside resource 0
  // and are still counted, which makes 10.
  EXPECT_EQ(layout.ResourceBytes(), 5u + 2 + 3);
  // Bytes are unused when nothing covers them: the tail of 100, the 5 cut from resource 2 and the
  // 13 that resource 1 left behind, 118 in all.
  EXPECT_EQ(layout.UnusedBytes(), 100u + 5 + 13);
  SetLe32(bytes, Slot(bytes, 2), static_cast<std::uint32_t>(bytes.size()));
  EXPECT_FALSE(ReadLayout(TInputFile(Write(bytes))).UnusedBytes()) << "not counted around a resource past the end";
}

// Lists of many pieces, zeroed but for two resources of one name that share bytes (as a sparse
// file of lists claiming the most reads): every finding names the indices across the pieces, and
// the zeroed entries are one name held by all of them. The same whether the zeroes are written or
// holes of a sparse file, which are not read (the third piece lies wholly in holes).
TEST_F(LayoutVerifyTest, ZeroedListsOfManyPiecesGiveEveryFindingByIndex) {
  // The two real entries lie in different pieces, the second and the fifth, and neither is the
  // first of its piece. An index counted from the start of a piece would therefore come out wrong
  // in the findings.
  constexpr std::uint32_t kCount = 4 * kEntryPiece + 10, kFirst = kEntryPiece + 3, kSecond = 4 * kEntryPiece + 1;
  // The blocks follow each other without a gap: the header, 24 bytes for each key, 8 bytes for
  // each resource entry, then the data. That is why no unused bytes are expected below.
  const std::uint32_t keys = 160, slots = keys + 24 * kCount, data = slots + 8 * kCount;
  // Room for 6 data bytes: one resource covers data to data + 4 and the other data + 2 to data +
  // 6, so they share 2.
  std::vector<unsigned char> bytes(data + 6, 0);
  std::copy_n("HAK V1.0", 8, bytes.begin());
  SetLe32(bytes, 16, kCount);
  // The strings are placed right after the header, and their count stays zero, so that block is
  // empty.
  SetLe32(bytes, 20, 160);
  SetLe32(bytes, 24, keys);
  SetLe32(bytes, 28, slots);
  for (const auto& [index, offset] : {std::pair{kFirst, data}, std::pair{kSecond, data + 2}}) {
    bytes[keys + 24 * index] = 'a';
    SetLe32(bytes, keys + 24 * index + 20, 10);
    SetLe32(bytes, slots + 8 * index, offset);
    SetLe32(bytes, slots + 8 * index + 4, 4);
  }
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "holes" : "written zeroes");
    // The sparse file starts as the 160-byte header alone. It is then stretched to full length,
    // and the two entries that are not zero are patched in, which leaves the rest as holes with
    // the same content as the written file.
    const std::filesystem::path path =
        Write(sparse ? std::vector<unsigned char>(bytes.begin(), bytes.begin() + 160) : bytes);
    if (sparse) {
      std::filesystem::resize_file(path, bytes.size());
      // Opened for reading as well as writing, because an output stream opened for writing alone
      // would cut the stretched file back to nothing.
      std::fstream patch(path, std::ios::in | std::ios::out | std::ios::binary);
      for (const std::uint32_t index : {kFirst, kSecond})
        for (const auto& [at, size] : {std::pair{keys + 24 * index, 24u}, std::pair{slots + 8 * index, 8u}}) {
          patch.seekp(at);
          patch.write(reinterpret_cast<const char*>(bytes.data() + at), size);
        }
      // The patch has to be in the file before the layout is read, or the two entries would still
      // be zeroes.
      ASSERT_TRUE(patch.flush());
    }
    const TInputFile file(path);
    const TPackLayout layout = ReadLayout(file);
    EXPECT_EQ(layout.EntryCount, kCount);
    // Twice 4 bytes, although they cover only 6 between them.
    EXPECT_EQ(layout.ResourceBytes(), 8u);
    EXPECT_EQ(layout.UnusedBytes(), 0u);

    std::map<std::string, std::vector<TFinding>> byCode;
    for (TFinding& finding : VerifyPack(file, StandardTypes())) byCode[finding.Code].push_back(std::move(finding));
    std::vector<std::uint32_t> zeroed;
    for (std::uint32_t i = 0; i < kCount; ++i)
      if (i != kFirst && i != kSecond) zeroed.push_back(i);
    // Two groups of one name: the zeroed entries, which come first because they hold index 0, and
    // the two named "a".
    ASSERT_EQ(byCode[kDuplicateName].size(), 2u);
    EXPECT_EQ(std::vector<std::uint32_t>(byCode[kDuplicateName][0].Resources), zeroed);
    EXPECT_EQ(std::vector<std::uint32_t>(byCode[kDuplicateName][1].Resources), (std::vector{kFirst, kSecond}));
    EXPECT_EQ(byCode[kDuplicateName][1].Message,
              "2 resources are named \"a.txt\" (letter case ignored): " + std::to_string(kFirst) + ", " +
                  std::to_string(kSecond) + "; the game and the editor see only one");
    // The zeroed entries all have offset 0, inside the header, but no bytes, so they must not
    // count as overlapping it or each other.
    ASSERT_EQ(byCode[kOverlap].size(), 1u);
    EXPECT_EQ(byCode[kOverlap][0].Message, "resource " + std::to_string(kSecond) + " (\"a.txt\", 4 bytes at " +
                                               std::to_string(data + 2) + ") shares bytes with resource " +
                                               std::to_string(kFirst) + " (\"a.txt\", 4 bytes at " +
                                               std::to_string(data) + ")");
    for (const char* code : {kUnsafeName, kZeroSize}) {
      SCOPED_TRACE(code);
      std::vector<std::uint32_t> indices;
      // These findings come one for each resource, in order of index, so the first index of each
      // has to give back the whole list of zeroed entries.
      for (const TFinding& finding : byCode[code]) indices.push_back(finding.Resources.front());
      EXPECT_EQ(indices, zeroed);
    }
    // The lookups above can themselves add a code to the map, but they use just these four, so a
    // size of 4 means no further code was reported.
    EXPECT_EQ(byCode.size(), 4u) << "nothing else";
  }
}

// The type table decides what is unknown and names the resources in every message.
// The checks read the lists more than once: a pack written between two reads is told after the
// findings, which may not agree, in place of a result that looks whole.
TEST_F(LayoutVerifyTest, APackWrittenWhileItIsCheckedIsChanged) {
#ifdef _WIN32
  GTEST_SKIP() << "an open pack cannot be written on Windows (its share modes)";
#else
  // The two resources of one name make sure there is a finding, and with it a call during which
  // the pack can be written.
  const std::filesystem::path path = Write(TPackBuilder().Add("a", 10, "x").Add("a", 10, "y").Bytes());
  const TInputFile file(path);
  std::size_t findings = 0;
  auto writeOnFirst = [&](const TFinding&) {
    // Appends on the first finding only, while the check is still under way. The entries stay as
    // they were, so it is the change to the file that has to be noticed.
    if (findings++ == 0) std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  };
  try {
    VerifyPack(file, StandardTypes(), writeOnFirst);
    FAIL() << "no TFileChanged";
  } catch (const TFileChanged& changed) {
    EXPECT_EQ(changed.Path(), path);
    EXPECT_NE(std::string(changed.what()).find("has changed on disk since it was read"), std::string::npos);
  }
  // Shows that the callback ran, so the exception came after a finding had been handed over and
  // not before the check began.
  EXPECT_GT(findings, 0u);
#endif
}

TEST_F(LayoutVerifyTest, TheTypeTableDecidesWhichTypesAreUnknown) {
  // Type 2060 is in the extended table alone, and 7000 is in neither. With an unknown type the
  // number stands in for the ending, so the same resource is "bark.2060" in one run and "bark.ssf"
  // in the other.
  const TInputFile file(
      Write(TPackBuilder().Add("bark", 2060, "SSF").Add("bark", 2060, "S").Add("odd", 7000, "").Bytes()));
  std::vector<std::string> standard, extended;
  for (const TFinding& finding : VerifyPack(file, StandardTypes()))
    standard.push_back(finding.Code + ": " + finding.Message);
  for (const TFinding& finding : VerifyPack(file, ExtendedTypes()))
    extended.push_back(finding.Code + ": " + finding.Message);
  EXPECT_EQ(standard, (std::vector<std::string>{
                          "duplicate-name: 2 resources are named \"bark.2060\" (letter case ignored): 0, 1; the game "
                          "and the editor see only one",
                          "unknown-type: resource 0 (\"bark.2060\") has the type 2060, which is not in the type table",
                          "unknown-type: resource 1 (\"bark.2060\") has the type 2060, which is not in the type table",
                          "unknown-type: resource 2 (\"odd.7000\") has the type 7000, which is not in the type table",
                          "zero-size: resource 2 (\"odd.7000\") has no bytes"}));
  EXPECT_EQ(extended, (std::vector<std::string>{
                          "duplicate-name: 2 resources are named \"bark.ssf\" (letter case ignored): 0, 1; the game "
                          "and the editor see only one",
                          "unknown-type: resource 2 (\"odd.7000\") has the type 7000, which is not in the type table",
                          "zero-size: resource 2 (\"odd.7000\") has no bytes"}));
}

}  // namespace
}  // namespace tarnwick::analysis
