// The stack of packs: its (name, type) index, the byte comparison of copies and the diff of two
// packs, on small packs built in code.
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "analysis/Diff.h"
#include "analysis/SameBytes.h"
#include "analysis/Stack.h"
#include "format/PackLayout.h"
#include "format/PackReader.h"
#include "format/PackWriter.h"
#include "format/Text.h"
#include "support/PackBuilder.h"

namespace tarnwick::analysis {
namespace {

using testing::TPackBuilder;

class StackTest : public ::testing::Test {
 protected:
  // Writes the packs and reads them into a stack, first pack on top.
  TStack Stack(const std::vector<TPackBuilder>& packs) {
    std::vector<TStackPack> read;
    for (std::size_t i = 0; i < packs.size(); ++i) {
      const auto path = packs[i].WriteTo(dir_ / ("p" + std::to_string(i) + ".hak"));
      TPackRead result = ReadPack(path);
      EXPECT_TRUE(result.Ok()) << result.Reason();
      read.push_back({path, std::move(result.Value)});
    }
    return TStack(std::move(read));
  }
  static std::string NameOf(const TStack& stack, TCopy copy) {
    const TPackEntry& entry = stack.Entry(copy);
    return ResourceFileName(entry.ResRef, entry.ResType, StandardTypes());
  }
  static std::vector<TCopy> CopiesOf(const TStack& stack, std::size_t key) {
    auto copies = stack.Copies(key);
    return {copies.begin(), copies.end()};
  }
  testing::TTempDir dir_;
};

TEST_F(StackTest, KeysAreNamesWithCaseIgnoredAndTypesInTheOrderTheyFirstAppear) {
  const TStack stack = Stack({
      TPackBuilder().Add("Sword", 2002, "a").Add("sword", 3, "b").Add("shield", 2002, "c"),
      TPackBuilder().Add("other", 2009, "d").Add("SWORD", 2002, "e"),
      TPackBuilder().AddRaw({'s', 'w', 'o', 'r', 'd', 0, 'x', 'y'}, 2002, "f").Add("sword", 0x000107D2u, "g"),
  });
  ASSERT_EQ(stack.KeyCount(), 5u);
  EXPECT_EQ(NameOf(stack, stack.Copies(0)[0]), "Sword.mdl");
  EXPECT_EQ(NameOf(stack, stack.Copies(1)[0]), "sword.tga");
  EXPECT_EQ(NameOf(stack, stack.Copies(2)[0]), "shield.mdl");
  EXPECT_EQ(NameOf(stack, stack.Copies(3)[0]), "other.nss");
  EXPECT_EQ(NameOf(stack, stack.Copies(4)[0]), "sword.67538") << "all 32 bits of the type count";
  EXPECT_EQ(CopiesOf(stack, 0), (std::vector<TCopy>{{0, 0}, {1, 1}, {2, 0}}))
      << "the winner first, then by pack; bytes behind the NUL are not part of the name";
  EXPECT_EQ(std::vector<std::size_t>(stack.Clashes().begin(), stack.Clashes().end()), std::vector<std::size_t>{0});
  EXPECT_EQ(stack.Find(KeyOf(stack.Entry({1, 0}))), 3u);
  TPackEntry absent;
  absent.ResRef = ResRefFromName("sword");
  absent.ResType = 2017;
  EXPECT_FALSE(stack.Find(KeyOf(absent)));

  const TStack twice = Stack({TPackBuilder().Add("a", 10, "1").Add("b", 10, "2").Add("A", 10, "3")});
  EXPECT_EQ(CopiesOf(twice, 0), (std::vector<TCopy>{{0, 0}, {0, 2}})) << "a name twice in one pack is a clash";
  EXPECT_EQ(twice.Clashes().size(), 1u);
  EXPECT_EQ(TStack({}).KeyCount(), 0u);
}

TEST(KeyNumbersTest, NumbersKeysInTheOrderFirstGivenAsTheTableGrows) {
  TKeyNumbers numbers;  // room for none: it grows many times
  std::vector<TResourceKey> keys;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    TPackEntry entry;
    entry.ResRef = ResRefFromName("k" + std::to_string(i % 2500));
    entry.ResType = i < 2500 ? 10 : 2002;  // the same names again, of another type
    keys.push_back(KeyOf(entry));
    EXPECT_EQ(numbers.Insert(keys.back()), std::make_pair(std::size_t{i}, true));
  }
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(numbers.Insert(keys[i]), std::make_pair(std::size_t{i}, false));
    EXPECT_EQ(numbers.Find(keys[i]), i);
  }
  EXPECT_EQ(numbers.Size(), 5000u);
  TPackEntry other;
  other.ResRef = ResRefFromName("k1");
  other.ResType = 3;
  EXPECT_FALSE(numbers.Find(KeyOf(other)));
}

TEST_F(StackTest, CopiesAreTheSameOnlyWhenEveryByteIs) {
  const std::string big(3 * kCompareBlockSize + 17, 'x');
  std::string lastDiffers = big;
  lastDiffers.back() = 'y';
  std::string secondBlockDiffers = big;
  secondBlockDiffers[kCompareBlockSize + 5] = 'y';
  const TStack stack = Stack({
      TPackBuilder().Add("big", 10, big).Add("small", 10, "abc").Add("empty", 10, "").Add("small", 10, "abd"),
      TPackBuilder().Add("big", 10, lastDiffers).Add("small", 10, "abc").Add("empty", 10, ""),
      TPackBuilder().Add("big", 10, big).Add("small", 10, "abcd"),
      TPackBuilder().Add("big", 10, secondBlockDiffers).Add("small", 10, "xbc"),
  });
  TStackFiles files(stack);
  struct TCase {
    const char* Name;
    std::size_t Key;
    std::vector<bool> Same;
    TKeyStatus Status;
  };
  const std::vector<TCase> cases = {
      {"several blocks, the last byte or a middle block other", 0, {false, true, false}, TKeyStatus::Differs},
      {"equal sizes, other bytes; another size; twice in the top pack",
       1,
       {false, true, false, false},
       TKeyStatus::Differs},
      {"no bytes", 2, {true}, TKeyStatus::IdenticalCopies},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<std::vector<bool>> same = SameAsWinner(files, c.Key);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, c.Same);
    EXPECT_EQ(StatusOf(*same), c.Status);
  }
  EXPECT_EQ(StatusOf({}), TKeyStatus::Unique);
  EXPECT_EQ(*SameBytes(files, {0, 0}, std::vector<TCopy>{{2, 0}, {0, 0}}), (std::vector<bool>{true, true}));

  std::stop_source stop;
  stop.request_stop();
  // Fresh: the answers kept from the comparisons above need no reading.
  TStackFiles fresh(stack);
  EXPECT_FALSE(SameAsWinner(fresh, 0, stop.get_token())) << "a comparison asked to stop gives no answer";
  EXPECT_TRUE(SameAsWinner(fresh, 2, stop.get_token())) << "one that reads nothing is answered";
  EXPECT_TRUE(SameAsWinner(files, 0, stop.get_token())) << "one answered before is answered";
}

TEST_F(StackTest, BytesAreComparedOnlyInTheVersionOfThePackThatWasRead) {
  const TStack stack = Stack({TPackBuilder().Add("a", 10, "same"), TPackBuilder().Add("a", 10, "same")});
  // Written anew with other bytes at the same places: comparing it would give a wrong answer.
  TPackBuilder().Add("a", 10, "diff").WriteTo(dir_ / "p1.hak.new");
  std::filesystem::rename(dir_ / "p1.hak.new", dir_ / "p1.hak");
  TStackFiles files(stack);
  EXPECT_THROW(SameAsWinner(files, 0), TFileChanged);
}

TEST_F(StackTest, ADiffSortsEveryResourceIntoOneCategory) {
  {
    const TStack stack = Stack({
        TPackBuilder()
            .Description("one")
            .Add("gone", 10, "g")
            .Add("same", 10, "s")
            .Add("edited", 10, "abc")
            .Add("grown", 10, "ab")
            .Add("twice", 10, "t")
            .Add("TWICE", 10, "other"),
        TPackBuilder()
            .Description("two")
            .Add("new", 10, "n")
            .Add("grown", 10, "abc")
            .Add("edited", 10, "abd")
            .Add("same", 10, "s")
            .Add("twice", 10, "t"),
    });
    TStackFiles files(stack);
    const std::optional<TPackDiff> diff = DiffPacks(files);
    ASSERT_TRUE(diff);
    EXPECT_TRUE(diff->DescriptionDiffers);
    EXPECT_EQ(diff->OnlyA, std::vector<std::uint32_t>{0});
    EXPECT_EQ(diff->OnlyB, std::vector<std::uint32_t>{0});
    ASSERT_EQ(diff->Changed.size(), 2u);
    EXPECT_EQ(diff->Changed[0].A, 2u) << "in A's order";
    EXPECT_EQ(diff->Changed[0].B, 2u);
    EXPECT_EQ(diff->Changed[1].A, 3u);
    EXPECT_EQ(diff->Changed[1].B, 1u);
    ASSERT_EQ(diff->Same.size(), 2u);
    EXPECT_EQ(diff->Same[1].A, 4u) << "a name twice in A compares its first occurrence";
    ASSERT_EQ(diff->Repeated.size(), 1u);
    EXPECT_EQ(diff->Repeated[0].Pack, 0u);
    EXPECT_EQ(diff->Repeated[0].First, 4u);
    EXPECT_EQ(diff->Repeated[0].Count, 2u);
    EXPECT_TRUE(diff->Differs());
  }  // its files close: on Windows a file open for reading may not be written
  const TStack equal = Stack({TPackBuilder().Add("x", 10, "x"), TPackBuilder().Add("X", 10, "x")});
  TStackFiles equalFiles(equal);
  EXPECT_FALSE(DiffPacks(equalFiles)->Differs());
}

// Names whose copies lie at spans compared before take the answer of that comparison (each distinct
// pair of spans is read once); the answers stay those of the bytes, span by span.
TEST_F(StackTest, CopiesAtSpansComparedBeforeTakeTheirAnswer) {
  // Pack A: 300 names all at the span of its first resource. Pack B: the first 150 names at a span
  // of the same bytes, the other 150 at a span of other bytes of that size.
  auto shared = [&](const std::string& file, std::size_t count, const std::vector<std::string>& data,
                    std::size_t split) {
    TPackBuilder builder;
    for (std::size_t i = 0; i < count; ++i) builder.Add("r" + std::to_string(i), 10, data[i < split ? 0 : 1]);
    std::vector<unsigned char> bytes = builder.Bytes();
    const std::uint32_t slots = testing::GetLe32(bytes, kOffOffsetToResourceList);
    const std::uint32_t at[2] = {
        testing::GetLe32(bytes, slots + kOffOffsetToResource),
        testing::GetLe32(bytes, slots + kResourceEntrySize * static_cast<std::uint32_t>(split) + kOffOffsetToResource)};
    for (std::size_t i = 0; i < count; ++i)
      testing::SetLe32(bytes, slots + kResourceEntrySize * static_cast<std::uint32_t>(i) + kOffOffsetToResource,
                       at[i < split ? 0 : 1]);
    testing::WriteAll(dir_ / file, bytes);
    TPackRead read = ReadPack(dir_ / file);
    EXPECT_TRUE(read.Ok()) << read.Reason();
    return TStackPack{dir_ / file, std::move(read.Value)};
  };
  std::vector<TStackPack> packs;
  packs.push_back(shared("a.hak", 300, {"the bytes", "the bytes"}, 300));
  packs.push_back(shared("b.hak", 300, {"the bytes", "changed!!"}, 150));
  const TStack stack(std::move(packs));
  TStackFiles files(stack);
  const std::optional<TPackDiff> diff = DiffPacks(files);
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->Same.size(), 150u);
  ASSERT_EQ(diff->Changed.size(), 150u);
  for (std::size_t i = 0; i < 150; ++i) {
    EXPECT_EQ(diff->Same[i].A, i);
    EXPECT_EQ(diff->Changed[i].A, 150 + i);
  }
  // The same answers key by key, and for many copies of one place at once.
  for (std::size_t key = 0; key < stack.KeyCount(); ++key)
    EXPECT_EQ(StatusOf(*SameAsWinner(files, key)), key < 150 ? TKeyStatus::IdenticalCopies : TKeyStatus::Differs);
  const std::vector<TCopy> others(stack.Copies(0).begin(), stack.Copies(0).end());
  std::vector<TCopy> many;
  for (std::uint32_t i = 0; i < 300; ++i) many.push_back({1, i});
  const std::vector<bool> same = *SameBytes(files, others[0], many);
  for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(same[i], i < 150) << i;
}

}  // namespace
}  // namespace tarnwick::analysis
