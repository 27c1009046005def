// Reading the stack of --module or of the packs given, with the folders and the base game.
#include "cli/StackOptions.h"

#include <charconv>
#include <cstdio>

#include "analysis/Verify.h"

#include "cli/CliPrompter.h"
#include "platform/Process.h"

namespace tarnwick::cli {

const char kStackOptionsHelp[] =
    "  --module MOD\n"
    "              take the stack a module loads instead of PACKs: MOD's module.ifo lists its\n"
    "              haks (Mod_HakList, highest priority first) and its custom talk table\n"
    "              (Mod_CustomTlk); a hak is NAME.hak, letter case ignored, in hak/ beside\n"
    "              MOD's folder (the game's layout), the talk table NAME.tlk in tlk/ there;\n"
    "              the module's own resources rank below its haks\n"
    "  --hak-dir DIR\n"
    "              look for haks in DIR and DIR/hak, and for the talk table in DIR and DIR/tlk,\n"
    "              instead of beside MOD's folder (may be given more than once, searched in order)\n"
    "  --dir DIR   a folder of loose resources (NAME.EXT) in the stack: one named development\n"
    "              ranks above every hak, any other (an override folder) below the module or the\n"
    "              PACKs (may be given more than once)\n"
    "  --game-dir DIR\n"
    "              the base game at the bottom of the stack: the key file in DIR/data (else\n"
    "              the key files in DIR) with its BIFs, or DIR a key file itself\n";

std::uint64_t ContentServerLimitOf(const TParsedArgs& args, const std::string& command) {
  const std::optional<std::string> value = args.Value("limit-mib");
  if (!value) return analysis::kContentServerLimit;
  std::uint64_t mib = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), mib);
  if (error != std::errc() || end != value->data() + value->size() || mib == 0 || mib > (1u << 20))
    throw TUsageError("--limit-mib takes a whole number of MiB from 1, not \"" + *value + "\"", command);
  return mib << 20;
}

analysis::TStack StackAround(std::vector<analysis::TStackPack> packs, const TParsedArgs& args) {
  std::vector<std::filesystem::path> dirs = PathsOf(args.Values("dir"));
  std::optional<std::filesystem::path> gameDir;
  if (std::optional<std::string> value = args.Value("game-dir")) gameDir = PathFromUtf8(*value);
  return analysis::TStack(analysis::InLoadOrder(std::move(packs), dirs, gameDir, TypesOf(args)));
}

TLoadedStack LoadStack(const TParsedArgs& args, const std::string& command, bool tellMissing) {
  const std::optional<std::string> module = args.Value("module");
  if (module && !args.Positional.empty())
    throw TUsageError("--module takes the place of PACK: give one or the other", command);
  if (!module && args.Positional.empty()) throw TUsageError("missing PACK (or --module MOD)", command);
  if (!module && args.Has("hak-dir")) throw TUsageError("--hak-dir needs --module", command);

  std::vector<std::filesystem::path> dirs = PathsOf(args.Values("dir"));
  std::optional<std::filesystem::path> gameDir;
  if (std::optional<std::string> value = args.Value("game-dir")) gameDir = PathFromUtf8(*value);
  const TTypeTable& types = TypesOf(args);
  if (!module) {
    std::vector<analysis::TStackPack> packs;
    for (const std::string& path : args.Positional) packs.push_back({PathFromUtf8(path), ReadPackOrFail(path)});
    return {StackAround(std::move(packs), args), std::nullopt};
  }

  analysis::TModuleStackOptions options;
  options.Module = PathFromUtf8(*module);
  options.HakDirs = PathsOf(args.Values("hak-dir"));
  options.Dirs = dirs;
  options.GameDir = gameDir;
  analysis::TModuleStack read = analysis::ReadModuleStack(options, types);
  FlushOut(stdout);
  // Names as doctor reports them: a control character shown, never written to the terminal.
  for (const analysis::TMissingContent& missing : tellMissing ? read.Missing : std::vector<analysis::TMissingContent>{}) {
    const bool hak = missing.Kind == analysis::TMissingContent::TKind::Hak;
    const std::string name = VisibleText(Cp1252ToUtf8(missing.Name));
    if (missing.BadName.empty())
      PrintMessage(std::string(hak ? "missing hak \"" : "missing tlk \"") + name + "\"");
    else
      PrintMessage(std::string(hak ? "bad hak name \"" : "bad tlk name \"") + name + "\": " + missing.BadName +
                   ", not looked for");
  }
  analysis::TStack stack(std::move(read.Packs));
  read.Packs.clear();
  return {std::move(stack), std::move(read)};
}

}  // namespace tarnwick::cli
