// The base game's key file and its BIFs as one read-only pack: list, cat, extract, find, verify
// and info read it; the commands that write refuse it.
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "format/Text.h"
#include "support/KeyBifBuilder.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using testing::TRun;

class CliKey : public testing::TCliFixture {
 protected:
  // The game's folder with chitin.key and two BIFs in data/, one of them in other letter case on
  // disk than the key names it, as an installation copied from Windows has them.
  std::string Game() {
    testing::WriteKeyAndBifs(dir_ / "game/chitin.key", dir_ / "game",
                             {{"data\\2da.bif", {{"appearance", 2017, "2DA A"}, {"classes", 2017, "2DA"}}},
                              {"data\\models.bif", {{"sword", 2002, "mdl!"}, {"Shield", 2002, "m"}}}});
    std::filesystem::rename(dir_ / "game/data/models.bif", dir_ / "game/data/Models.BIF");
    return (dir_ / "game/chitin.key").string();
  }
  std::string Read(const std::string& path) {
    const std::vector<unsigned char> bytes = testing::ReadAll(path);
    return {bytes.begin(), bytes.end()};
  }
};

TEST_F(CliKey, AKeyWithTwoBifsIsListedExtractedAndFound) {
  const std::string key = Game();
  TRun run = Run({"list", key});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "0: appearance.2da (5)\n1: classes.2da (3)\n2: sword.mdl (4)\n3: Shield.mdl (1)\n");
  const json listed = json::parse(Run({"list", key, "--json", "--sha1"}).Out);
  EXPECT_EQ(listed["resources"][2]["size"], 4);
  EXPECT_EQ(listed["resources"][2]["sha1"], "4c4dd0b82459a323930668cabc59ea9efa7b76d6");
  // Each names the BIF it lies in, as the folder holds it (Windows takes any letter case).
  auto bif = [&](std::size_t i) { return ToLowerAscii(listed["resources"][i]["bif"].get<std::string>()); };
  EXPECT_NE(bif(3).find("models.bif"), std::string::npos) << bif(3);
  EXPECT_NE(bif(0).find("2da.bif"), std::string::npos) << bif(0);

  run = Run({"cat", key, "SWORD.MDL"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "mdl!");

  // Every resource, or those a pattern names, each from its own BIF.
  std::filesystem::create_directories(dir_ / "out");
  const std::string out = (dir_ / "out").string();
  run = Run({"extract", key, out});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Read(out + "/appearance.2da"), "2DA A");
  EXPECT_EQ(Read(out + "/classes.2da"), "2DA");
  EXPECT_EQ(Read(out + "/sword.mdl"), "mdl!");
  EXPECT_EQ(Read(out + "/Shield.mdl"), "m");
  std::filesystem::create_directories(dir_ / "some");
  run = Run({"extract", key, (dir_ / "some").string(), "*.mdl"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, (dir_ / "some").string() + "/sword.mdl\n" + (dir_ / "some").string() + "/Shield.mdl\n");

  // By name and by the bytes they hold, in the key and over the game's folder.
  run = Run({"find", "*.2da", key});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, key + ": appearance.2da (5)\n" + key + ": classes.2da (3)\n");
  run = Run({"find", "*", (dir_ / "game").string(), "--contains", "!"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, (dir_ / "game").string() + "/chitin.key: sword.mdl (4)\n");
  EXPECT_EQ(run.Err, "");

  run = Run({"verify", key});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, key + ": ok (0 errors, 0 warnings, 0 notes)\n");
  run = Run({"info", key});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("BIFCount: 2\nKeyCount: 4\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("BIF 1: \"data\\models.bif\", "), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("resource bytes: 13\n"), std::string::npos) << run.Out;
}

TEST_F(CliKey, AKeyIsNeverWrittenAndWhatIsNotReadIsRefusedByName) {
  const std::string key = Game();
  TRun run = Run({"edit", key, "--delete", "sword.mdl"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("is a key file of the base game, which is only read"), std::string::npos) << run.Err;
  const std::string other = testing::TPackBuilder().Add("a", 2009, "x").WriteTo(dir_ / "a.hak").string();
  run = Run({"combine", (dir_ / "new.hak").string(), other, key});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("a key file of the base game, which list, cat, extract, find, verify and info read"),
            std::string::npos)
      << run.Err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.hak"));

  // A newer version of the key or of a BIF names itself.
  std::vector<unsigned char> bytes = testing::ReadAll(key);
  std::copy_n("E1  ", 4, bytes.begin() + 4);
  testing::WriteAll(dir_ / "game/e1.key", bytes);
  run = Run({"list", (dir_ / "game/e1.key").string()});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("version \"E1  \" of the key format is not read: only \"V1  \" is"), std::string::npos)
      << run.Err;
  bytes = testing::ReadAll(dir_ / "game/data/2da.bif");
  std::copy_n("E1  ", 4, bytes.begin() + 4);
  testing::WriteAll(dir_ / "game/data/2da.bif", bytes);
  run = Run({"list", key});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("version \"E1  \" of the BIF format is not read"), std::string::npos) << run.Err;
}

TEST_F(CliKey, ABifNameThatLeavesTheGameFolderIsNoPath) {
  testing::WriteKeyAndBifs(dir_ / "game/chitin.key", dir_ / "game/data",
                           {{"..\\outside.bif", {{"secret", 10, "from outside"}}}});
  ASSERT_TRUE(std::filesystem::exists(dir_ / "game/outside.bif"));
  const TRun run = Run({"cat", (dir_ / "game/chitin.key").string(), "secret.txt"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_NE(run.Err.find("Cannot find the BIF file \"..\\outside.bif\""), std::string::npos) << run.Err;
}

}  // namespace
}  // namespace tarnwick
