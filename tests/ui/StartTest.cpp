// The desktop program's command line: parsing, what the windows open with, and the built program
// answering help, version and usage errors without a display.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <optional>

#include "UiTestSupport.h"
#include "combine/Combiner.h"
#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "platform/File.h"
#include "support/PackBuilder.h"
#include "support/ScriptedPrompter.h"
#include "ui/CommandLine.h"
#include "ui/MainForm.h"
#include "ui/ZEZOrorurForm.h"

namespace tarnwick::ui {
namespace {

using tarnwick::testing::TPackBuilder;
using TAction = TCommandLine::TAction;

std::string Absolute(const std::string& relative) {
  return Utf8Of((std::filesystem::current_path() / PathFromUtf8(relative)).lexically_normal());
}

TEST(CommandLine, NamesThePacksOfTheSidesOrTheEditorOrAsksForHelp) {
  struct TCase {
    std::vector<std::string> arguments;  // after the program's path
    TAction action;
    std::vector<std::string> packs;
    std::optional<std::string> editPack;
    const char* text;  // the start of Text; for usage errors, what follows "tarnwick: "
  };
  const std::string absolute = "/packs/b.hak";
  // On Windows a path from the root is on the working folder's drive.
  const std::string absoluteShown = Utf8Of(std::filesystem::absolute(PathFromUtf8(absolute)).lexically_normal());
#ifdef _WIN32
  const std::string cafe = "caf\xC3\xA9.hak";  // Windows hands over every name as UTF-8
#else
  const std::string cafe = "caf\xE9.hak";  // bytes that are no UTF-8 pass as they are
#endif
  const TCase cases[] = {
      {{}, TAction::Start, {}, {}, ""},
      {{"a.hak"}, TAction::Start, {Absolute("a.hak")}, {}, ""},
      {{"a.hak", absolute}, TAction::Start, {Absolute("a.hak"), absoluteShown}, {}, ""},
      {{"./sub/../a.hak"}, TAction::Start, {Absolute("a.hak")}, {}, ""},
      {{cafe}, TAction::Start, {Absolute(cafe)}, {}, ""},
      {{"--", "-dash.hak"}, TAction::Start, {Absolute("-dash.hak")}, {}, ""},
      {{"-platform", "offscreen", "-style=fusion", "-reverse", "a.hak"}, TAction::Start, {Absolute("a.hak")}, {}, ""},
      {{"--edit", "e.hak"}, TAction::Start, {}, Absolute("e.hak"), ""},
      {{"--edit=e.hak"}, TAction::Start, {}, Absolute("e.hak"), ""},
      {{"--help"}, TAction::Help, {}, {}, "Usage: tarnwick [PACK1 [PACK2]]\n"},
      {{"module.MOD"}, TAction::Start, {}, Absolute("module.MOD"), ""},
      {{"blueprints.erf"}, TAction::Start, {}, Absolute("blueprints.erf"), ""},
      {{"world.NwM"}, TAction::Start, {}, Absolute("world.NwM"), ""},
      {{"game.sav.hak"}, TAction::Start, {Absolute("game.sav.hak")}, {}, ""},
      {{"a.hak", "module.mod"}, TAction::Start, {Absolute("a.hak"), Absolute("module.mod")}, {}, ""},
      {{"-h", "a.hak"}, TAction::Help, {}, {}, "Usage: tarnwick [PACK1 [PACK2]]\n"},
      {{"--version"}, TAction::Version, {}, {}, "Tarnwick 1.2\n"},
      {{"--bogus"}, TAction::UsageError, {}, {}, "unknown option \"--bogus\"\n"},
      {{"a.hak", "-x=1"}, TAction::UsageError, {}, {}, "unknown option \"-x=1\"\n"},
      {{"a.hak", "b.hak", "c.hak"}, TAction::UsageError, {}, {}, "at most two packs, one for each side: \"c.hak\"\n"},
      {{"--edit"}, TAction::UsageError, {}, {}, "missing value after '--edit'\n"},
      {{"--edit="}, TAction::UsageError, {}, {}, "--edit needs a pack\n"},
      {{"--edit", "e.hak", "a.hak"}, TAction::UsageError, {}, {}, "--edit takes no other packs: \"a.hak\"\n"},
      {{"--edit", "e.hak", "--edit", "f.hak"}, TAction::UsageError, {}, {}, "--edit takes one pack\n"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> arguments{"/usr/bin/tarnwick"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const TCommandLine line = ParseCommandLine(arguments);
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(line.Action, c.action) << label;
    EXPECT_EQ(line.Options.Packs, c.packs) << label;
    EXPECT_EQ(line.Options.EditPack, c.editPack) << label;
    if (c.action == TAction::UsageError) {
      EXPECT_EQ(line.Text, std::string("tarnwick: ") + c.text + "Try 'tarnwick --help'.\n") << label;
    } else {
      EXPECT_EQ(line.Text.substr(0, std::string(c.text).size()), c.text) << label;
    }
  }
}

// --extended-types goes with each way to start, in any place among the other arguments.
TEST(CommandLine, ExtendedTypesGoesWithEveryWayToStart) {
  const std::vector<std::vector<std::string>> withIt{{"--extended-types"},
                                                     {"a.hak", "--extended-types", "b.hak"},
                                                     {"--extended-types", "--edit", "e.hak"},
                                                     {"--merge", "--extended-types", "m.hak"}};
  for (const std::vector<std::string>& arguments : withIt) {
    std::vector<std::string> line{"tarnwick"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    const TCommandLine parsed = ParseCommandLine(line);
    EXPECT_EQ(parsed.Action, TAction::Start) << arguments.back();
    EXPECT_TRUE(parsed.Options.ExtendedTypes) << arguments.back();
  }
  EXPECT_FALSE(ParseCommandLine({"tarnwick", "a.hak"}).Options.ExtendedTypes);
  EXPECT_EQ(ParseCommandLine({"tarnwick", "--extended-types=1"}).Action, TAction::UsageError);
}

class StartTest : public ::testing::Test {
 protected:
  std::string Pack(const std::string& name, const std::string& description) {
    const auto mdl = StandardTypeOf("mdl");
    return TPackBuilder().Description(description).Add(name, mdl, "data").WriteTo(dir / (name + ".hak")).string();
  }
  QString Field(const char* name) const { return window.findChild<QLineEdit*>(QString::fromLatin1(name))->text(); }

  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  TfmMain window{&prompter};
};

// Packs named at start go into the sides as the Load buttons load them; each refusal names the pack
// it is about, and a directory is told as one.
TEST_F(StartTest, PacksGoIntoTheSidesAsTheLoadButtonsLoadThemAndRefusalsNameThePack) {
  const std::string right = Pack("right", "right");
  const std::string missing = (dir / "missing.hak").string();
  OpenAtStart(window, {{missing, right}, {}, {}});
  EXPECT_TRUE(window.isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Field("HAK2FileField").isEmpty(); }));
  EXPECT_EQ(Field("HAK2FileField").toStdString(), right);
  EXPECT_EQ(Field("HAK1FileField"), "") << "the missing pack leaves side 1 as it was";
  EXPECT_EQ(prompter.Messages(),
            std::vector<std::string>{std::string(kFileDoesNotExist) + "\r\n\r\n\"" + missing + "\""});

  prompter.Clear();
  tarnwick::testing::WriteAll(dir / "text.hak", std::string("not a pack at all"));
  const std::string text = (dir / "text.hak").string();
  OpenAtStart(window, {{dir.Path().string(), text}, {}, {}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return prompter.Messages().size() == 2; }));
  EXPECT_EQ(prompter.Messages(),
            (std::vector<std::string>{"ERROR: \"" + dir.Path().string() + "\" is a directory, not a HAK file.",
                                      std::string(tarnwick::kNotValidHAKMessage) + "\r\n\r\n" +
                                          tarnwick::ReadPack(text).Reason() + "\r\n\r\n\"" + text + "\""}));

  prompter.Clear();
  const std::string left = Pack("left", "left");
  OpenAtStart(window, {{left}, {}, {}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Field("HAK1FileField").isEmpty(); }));
  EXPECT_EQ(Field("HAK1FileField").toStdString(), left);
  EXPECT_EQ(window.Combiner().Side(1).Description, "left");
  EXPECT_TRUE(window.Combiner().CombineButtonEnabled());
  EXPECT_TRUE(prompter.Messages().empty());
}

TEST_F(StartTest, EditOpensZEZOrorurOnThePackWithTheMainWindowHiddenUntilItCloses) {
  const std::string pack = Pack("edited", "to edit");
  OpenAtStart(window, {{}, pack, {}});
  bool seen = false;
  tarnwick::testing::WhenModal([&](QWidget* modal) {
    auto* editor = qobject_cast<TfmZEZOrorur*>(modal);
    ASSERT_NE(editor, nullptr) << "ZEZ Ororur is open";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->FileField->text().isEmpty(); }));
    seen = true;
    EXPECT_EQ(editor->FileField->text().toStdString(), pack);
    EXPECT_EQ(editor->Editor().HAKFile.Records.size(), 1u);
    EXPECT_FALSE(window.isVisible());
    editor->CancelButton->click();
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }));
  EXPECT_TRUE(seen);
  EXPECT_TRUE(prompter.Messages().empty());
}

// --extended-types turns the table on for the run before the packs load and keeps no setting; the
// menu item, chosen later in the run, is kept as it always is.
TEST_F(StartTest, ExtendedTypesIsOnForThisRunAndTheMenuKeepsTheLastChoice) {
  struct TForget {
    ~TForget() { tarnwick::testing::ClearSettings(); }
  } forget;
  const auto setting = QString::fromLatin1(kExtendedTypesSetting);
  const std::string pack = TPackBuilder().Add("bark", 2060, "s").WriteTo(dir / "bark.hak").string();
  TStartOptions options;
  options.Packs = {pack};
  options.ExtendedTypes = true;
  OpenAtStart(window, options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Field("HAK1FileField").isEmpty(); }));
  EXPECT_EQ(window.Combiner().Side(1).Records.at(0).FileName, "bark.ssf");
  EXPECT_TRUE(window.ExtendedResourceTypes1->isChecked());
  EXPECT_FALSE(QSettings().contains(setting)) << "the command line's choice is for this run only";

  window.ExtendedResourceTypes1->trigger();
  EXPECT_EQ(window.Combiner().Side(1).Records.at(0).FileName, "bark.2060");
  EXPECT_TRUE(QSettings().contains(setting));
  EXPECT_FALSE(QSettings().value(setting).toBool());
  window.ExtendedResourceTypes1->trigger();
  EXPECT_TRUE(QSettings().value(setting).toBool());
  EXPECT_TRUE(TfmMain(&prompter).ExtendedResourceTypes1->isChecked()) << "the next run starts with the menu's choice";
}

// The built program, run as from a terminal without any display: it answers what needs no window,
// and says in one line that the window needs a display.
TEST(Program, AnswersHelpVersionAndUsageErrorsWithoutADisplay) {
  struct TCase {
    QStringList arguments;
    int status;
    const char* out;  // the start of standard output
    const char* err;  // all of standard error
  };
  const TCase cases[] = {
      {{"--help"}, 0, "Usage: tarnwick [PACK1 [PACK2]]\n", ""},
      {{"--version"}, 0, "Tarnwick 1.2\n", ""},
      {{"--bogus", "a.hak"}, 2, "", "tarnwick: unknown option \"--bogus\"\nTry 'tarnwick --help'.\n"},
      {{"a.hak", "b.hak", "c.hak"},
       2,
       "",
       "tarnwick: at most two packs, one for each side: \"c.hak\"\nTry 'tarnwick --help'.\n"},
      {{"--bogus\x1b[2J"}, 2, "", "tarnwick: unknown option \"--bogus\\x1b[2J\"\nTry 'tarnwick --help'.\n"},
#ifndef _WIN32
      // A desktop session of X11 or Wayland is found by its variables; Windows always has one.
      {{}, 1, "", kNeedsADisplay},
      {{"a.hak"}, 1, "", kNeedsADisplay},
#endif
  };
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    environment.remove(QString::fromLatin1(name));
  for (const TCase& c : cases) {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TARNWICK_PROGRAM_PATH), c.arguments);
    ASSERT_TRUE(program.waitForFinished(30000)) << c.arguments.join(' ').toStdString();
    const std::string out = program.readAllStandardOutput().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.status) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(out.substr(0, std::string(c.out).size()), c.out);
    if (c.status != 0) {
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(program.readAllStandardError().toStdString(), c.err);
  }
}

}  // namespace
}  // namespace tarnwick::ui
