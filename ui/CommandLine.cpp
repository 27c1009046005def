// Parsing the desktop program's command line, and opening what it names once the windows exist.
#include "ui/CommandLine.h"

#include <cstdlib>

#include "format/PackReader.h"
#include "format/Text.h"
#include "platform/File.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <QTimer>
#include <filesystem>
#include <system_error>

#include "ui/FileDrop.h"
#include "ui/MainForm.h"

#ifndef TARNWICK_VERSION
#error "TARNWICK_VERSION must be defined by the build"
#endif

namespace tarnwick::ui {

namespace {

constexpr char kProgram[] = "tarnwick";

constexpr char kHelp[] =
    "Usage: tarnwick [PACK1 [PACK2]]\n"
    "       tarnwick --edit PACK\n"
    "       tarnwick --merge [PACK...]\n"
    "       tarnwick --browse PACK...\n"
    "       tarnwick --help | --version\n"
    "\n"
    "Combines HAK packs, the resource archives of a game engine, and edits them.\n"
    "\n"
    "  PACK1 PACK2   load the packs into side 1 and side 2 of the main window, as its\n"
    "                Load buttons load a chosen file; one pack of the family that is not a\n"
    "                HAK pack (an .erf, .mod, .sav or .nwm) opens in ZEZ Ororur instead\n"
    "  --edit PACK   open PACK (any pack of the family) in ZEZ Ororur; the main window\n"
    "                shows once ZEZ Ororur closes\n"
    "  --merge       open Merge Packs on the packs given, in load order: the first one\n"
    "                is the top of the stack and wins a name that several packs hold\n"
    "  --browse      open each pack given (any pack of the family) in a Browse Pack\n"
    "                window of its own, beside the main window\n"
    "  --extended-types\n"
    "                start with File, Extended Resource Types on, which also names the\n"
    "                resource types of the newer engine releases; for this run only, the\n"
    "                choice kept from the menu stays as it is\n"
    "  -h, --help    show this help\n"
    "  --version     show the version\n"
    "\n"
    "Qt's own options (-platform, -display, -style and the like) are passed on to Qt.\n"
    "Exit status: 0 once the main window has closed, 2 usage error.\n";

// The options QGuiApplication and QApplication take out of the arguments for themselves.
constexpr const char* kQtValueOptions[] = {"platform",        "platformpluginpath", "platformtheme", "plugin",
                                           "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
                                           "display",         "geometry",           "style",         "stylesheet"};
constexpr const char* kQtFlagOptions[] = {"reverse", "widgetcount"};

// Latin-1 maps every byte to one character and back, so paths that are not valid UTF-8 survive the
// parser unchanged; the option names are ASCII either way.
QString FromBytes(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
std::string ToBytes(const QString& text) { return text.toLatin1().toStdString(); }

// A pack named relative to the working folder, as a file dialog would have given it.
std::string PackPath(const QString& argument) {
  const std::filesystem::path path = PathFromUtf8(ToBytes(argument));
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return Utf8Of(error ? path : absolute.lexically_normal());
}

TCommandLine UsageError(const std::string& what) {
  TCommandLine line;
  line.Action = TCommandLine::TAction::UsageError;
  // The arguments quoted have their control characters shown as \xNN, as in every message.
  line.Text = std::string(kProgram) + ": " + VisibleText(what) + "\nTry '" + kProgram + " --help'.\n";
  return line;
}

// The unknown option as it was typed ("-x", "--xyz", "--xyz=1"), for the message.
std::string TypedOption(const QStringList& arguments, const QString& name) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QStringLiteral("--")) break;
    QString bare = argument;
    while (bare.startsWith(QLatin1Char('-'))) bare.remove(0, 1);
    if (bare == name || bare.startsWith(name + QLatin1Char('='))) return ToBytes(argument);
  }
  return ToBytes((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  QStringList list;
  for (const std::string& argument : arguments) list.append(FromBytes(argument));
  if (list.isEmpty()) list.append(QString::fromLatin1(kProgram));

  QCommandLineParser parser;
  // "-platform offscreen" is one option with a value, as Qt reads it, not seven letters.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringLiteral("version"));
  const QCommandLineOption edit(QStringLiteral("edit"), QString(), QStringLiteral("PACK"));
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(edit);
  const QCommandLineOption merge(QStringLiteral("merge"));
  parser.addOption(merge);
  const QCommandLineOption browse(QStringLiteral("browse"));
  parser.addOption(browse);
  const QCommandLineOption extendedTypes(QStringLiteral("extended-types"));
  parser.addOption(extendedTypes);
  for (const char* name : kQtValueOptions)
    parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
  for (const char* name : kQtFlagOptions) parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

  if (!parser.parse(list)) {
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
      return UsageError("unknown option \"" + TypedOption(list, unknown.front()) + "\"");
    QString error = parser.errorText();
    if (error.endsWith(QLatin1Char('.'))) error.chop(1);
    if (!error.isEmpty()) error[0] = error[0].toLower();
    return UsageError(ToBytes(error));
  }

  TCommandLine line;
  if (parser.isSet(help)) {
    line.Action = TCommandLine::TAction::Help;
    line.Text = kHelp;
    return line;
  }
  if (parser.isSet(version)) {
    line.Action = TCommandLine::TAction::Version;
    line.Text = "Tarnwick " TARNWICK_VERSION "\n";
    return line;
  }
  const QStringList packs = parser.positionalArguments();
  line.Options.ExtendedTypes = parser.isSet(extendedTypes);
  if (parser.isSet(browse)) {
    if (parser.isSet(edit) || parser.isSet(merge)) return UsageError("--browse goes with neither --edit nor --merge");
    if (packs.isEmpty()) return UsageError("--browse needs a pack");
    line.Options.BrowsePacks.emplace();
    for (const QString& pack : packs) line.Options.BrowsePacks->push_back(PackPath(pack));
    return line;
  }
  if (parser.isSet(merge)) {
    if (parser.isSet(edit)) return UsageError("--merge and --edit cannot be given together");
    line.Options.MergePacks.emplace();
    for (const QString& pack : packs) line.Options.MergePacks->push_back(PackPath(pack));
    return line;
  }
  if (parser.isSet(edit)) {
    const QStringList edited = parser.values(edit);
    if (edited.size() > 1) return UsageError("--edit takes one pack");
    if (!packs.isEmpty()) return UsageError("--edit takes no other packs: \"" + ToBytes(packs.front()) + "\"");
    if (edited.front().isEmpty()) return UsageError("--edit needs a pack");
    line.Options.EditPack = PackPath(edited.front());
    return line;
  }
  if (packs.size() > 2) return UsageError("at most two packs, one for each side: \"" + ToBytes(packs[2]) + "\"");
  for (const QString& pack : packs) line.Options.Packs.push_back(PackPath(pack));
  // One pack of the family that is not a HAK V1.0 pack (an ERF, a module, a saved game) is edited:
  // the main window combines HAK packs only. So a file manager opens each in its window.
  if (line.Options.Packs.size() == 1 && IsOtherFamilyPack(line.Options.Packs.front())) {
    line.Options.EditPack = line.Options.Packs.front();
    line.Options.Packs.clear();
  }
  return line;
}

bool IsOtherFamilyPack(const std::string& path) {
  if (IsFamilyPackName(path) && !IsPackName(path)) return true;
  try {
    const TInputFile file(path);
    const TRead<THeader> header = ReadHeader(file);
    return !header.Refused() && !IsHAKV10(header.Value.Format);
  } catch (const std::exception&) {
    return false;  // not a pack of the family, or not there: the main window tells which
  }
}

void OpenAtStart(TfmMain& fmMain, const TStartOptions& options) {
  if (options.ExtendedTypes) fmMain.UseExtendedTypesThisRun();
  if (options.EditPack) {
    QTimer::singleShot(0, &fmMain, [&fmMain, pack = *options.EditPack] { fmMain.EditPack(pack); });
    return;
  }
  fmMain.show();
  if (options.MergePacks) {
    QTimer::singleShot(0, &fmMain, [&fmMain, packs = *options.MergePacks] { fmMain.OpenMerge(packs); });
    return;
  }
  if (options.BrowsePacks) {
    QTimer::singleShot(0, &fmMain, [&fmMain, packs = *options.BrowsePacks] { fmMain.OpenBrowse(packs); });
    return;
  }
  if (options.Packs.empty()) return;
  QTimer::singleShot(0, &fmMain, [&fmMain, packs = options.Packs] {
    for (std::size_t i = 0; i < packs.size(); ++i) fmMain.LoadStartPack(static_cast<int>(i) + 1, packs[i]);
  });
}

bool HasDisplay() {
#ifdef _WIN32
  return true;  // the desktop is always there; Qt's Windows platform needs none of the variables below
#endif
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

}  // namespace tarnwick::ui
