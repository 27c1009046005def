// Finding and reading the packs a module loads, in load order.
#include "analysis/ModuleStack.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "contents/Gff.h"
#include "contents/ModuleInfo.h"
#include "format/KeyBif.h"
#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "platform/File.h"
#include "prompt/SharedTexts.h"

namespace tarnwick::analysis {
namespace {

const std::uint32_t kIfoType = StandardTypeOf("ifo");

[[noreturn]] void Refuse(const std::filesystem::path& path, const std::string& reason) {
  throw std::runtime_error(std::string(kNotValidHAKMessage) + " \"" + Utf8Of(path) + "\": " + reason);
}

// The module.ifo of the module pack, read from the version of the pack that was read.
contents::TGff ReadModuleIfo(const TStackPack& module) {
  const auto& entries = module.Contents.Entries;
  const auto ifo = std::find_if(entries.begin(), entries.end(), [](const TPackEntry& entry) {
    return entry.ResType == kIfoType && EqualsIgnoreCaseAscii(NameFromResRef(entry.ResRef), "module");
  });
  if (ifo == entries.end()) Refuse(module.Path, "the module holds no module.ifo");
  // Through the bounded read of contents, which decodes an E1.0 module's compressed module.ifo
  // and refuses one that declares more than a module.ifo holds before reading it.
  std::vector<unsigned char> bytes;
  try {
    bytes = ReadResourceContents(TInputFile(module.Path, module.Contents.Stamp), *ifo, "module.ifo",
                                 contents::kModuleInfoLimit);
  } catch (const TResourceTooLarge& tooLarge) {
    Refuse(module.Path, tooLarge.what());
  }
  TRead<contents::TGff> read = contents::ReadGff(bytes);
  if (read.Refused()) Refuse(module.Path, "its module.ifo: " + read.Reason());
  return std::move(read.Value);
}

// NAME.EXT in the first of `folders` (each folder, then its subfolder `sub`) that holds it.
std::optional<std::filesystem::path> FindIn(const std::vector<std::filesystem::path>& folders, const std::string& sub,
                                            const std::string& fileName) {
  for (const std::filesystem::path& folder : folders) {
    if (std::optional<std::filesystem::path> found = FindIgnoringCase(folder, fileName)) return found;
    if (std::optional<std::filesystem::path> inner = FindIgnoringCase(folder, sub))
      if (std::optional<std::filesystem::path> found = FindIgnoringCase(*inner, fileName)) return found;
  }
  return std::nullopt;
}

bool IsDevelopmentFolder(const std::filesystem::path& folder) {
  std::filesystem::path name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();  // "development/"
  return EqualsIgnoreCaseAscii(Utf8Of(name), "development");
}

}  // namespace

TStackPack ReadStackPack(const std::filesystem::path& path) {
  TPackRead read = ReadPack(path);
  if (read.Refused()) Refuse(path, read.Reason());
  return {path, std::move(read.Value)};
}

TStackPack ReadFolderPack(const std::filesystem::path& folder, const TTypeTable& types) {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error))
    if (entries->is_regular_file(error)) files.push_back(entries->path());
  if (error) ThrowFileError("Cannot read folder", folder, error.value());
  std::sort(files.begin(), files.end());

  TStackPack pack{folder, {}};
  pack.Kind = TStackPackKind::Folder;
  for (const std::filesystem::path& file : files) {
    const std::string name = Utf8Of(file.filename());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::optional<std::uint32_t> type = ExtToResType(name.substr(dot + 1), types);
    const std::optional<std::string> stem = Utf8ToCp1252(name.substr(0, dot));
    if (!type || !stem || stem->size() > kResRefSize) continue;
    TInputFile input(file);
    if (input.Size() > kMaxPackSize) continue;  // no pack could hold it
    pack.Contents.Entries.push_back(
        {ResRefFromName(*stem), *type, 0, static_cast<std::uint32_t>(input.Size())});
    pack.SourceOf.push_back(static_cast<std::uint32_t>(pack.Sources.size()));
    pack.Sources.push_back({file, input.Stamp()});
  }
  return pack;
}

TStackPack ReadKeyStackPack(const std::filesystem::path& keyPath, const std::filesystem::path& gameDir) {
  TRead<TKeyPack> read = ReadKeyPack(keyPath, gameDir);
  if (read.Refused()) Refuse(keyPath, read.Reason());
  TKeyPack& key = read.Value;
  TStackPack pack{keyPath, std::move(key.Contents)};
  pack.Kind = TStackPackKind::Key;
  for (std::size_t i = 0; i < key.BifPaths.size(); ++i) pack.Sources.push_back({key.BifPaths[i], key.BifStamps[i]});
  pack.SourceOf = std::move(key.BifOf);
  return pack;
}

std::vector<TStackPack> InLoadOrder(std::vector<TStackPack> packs, const std::vector<std::filesystem::path>& dirs,
                                    const std::optional<std::filesystem::path>& gameDir, const TTypeTable& types) {
  std::vector<TStackPack> ordered;
  for (const std::filesystem::path& dir : dirs)
    if (IsDevelopmentFolder(dir)) ordered.push_back(ReadFolderPack(dir, types));
  for (TStackPack& pack : packs) ordered.push_back(std::move(pack));
  for (const std::filesystem::path& dir : dirs)
    if (!IsDevelopmentFolder(dir)) ordered.push_back(ReadFolderPack(dir, types));
  if (gameDir) {
    std::error_code error;
    const bool isFile = std::filesystem::is_regular_file(*gameDir, error);
    std::vector<std::filesystem::path> keys = isFile ? std::vector{*gameDir} : FindGameKeys(*gameDir);
    if (keys.empty()) throw std::runtime_error("no key file in \"" + gameDir->string() + "\" or its data folder");
    // Several keys (the older releases): each patch or expansion key above the keys it updates.
    std::reverse(keys.begin(), keys.end());
    const std::filesystem::path root = isFile ? gameDir->parent_path() : *gameDir;
    for (const std::filesystem::path& key : keys) ordered.push_back(ReadKeyStackPack(key, root));
  }
  return ordered;
}

TModuleStack ReadModuleStack(const TModuleStackOptions& options, const TTypeTable& types) {
  TModuleStack stack;
  stack.Module = options.Module;
  TStackPack module = ReadStackPack(options.Module);
  const contents::TModuleInfo info = contents::ModuleInfoOf(ReadModuleIfo(module));
  stack.Haks = info.Haks;
  stack.Tlk = info.CustomTlk;

  // By default the game's layout: modules/, hak/ and tlk/ side by side.
  // The folder that holds the modules folder, named as the module's path names it.
  const std::filesystem::path modules = options.Module.parent_path();
  const std::filesystem::path home = modules.empty() ? ".." : modules.parent_path();
  auto find = [&](const std::string& sub, const std::string& fileName) {
    return options.HakDirs.empty() ? FindIn({home / sub}, sub, fileName) : FindIn(options.HakDirs, sub, fileName);
  };
  std::vector<TStackPack> packs;
  for (const std::string& hak : info.Haks) {
    if (std::optional<std::string> bad = contents::BadContentNameReason(hak)) {
      stack.Missing.push_back({TMissingContent::TKind::Hak, hak, std::move(*bad)});
    } else if (std::optional<std::filesystem::path> found = find("hak", hak + ".hak")) {
      packs.push_back(ReadStackPack(*found));
      packs.back().Name = Cp1252ToUtf8(hak);  // reports are UTF-8
    } else {
      stack.Missing.push_back({TMissingContent::TKind::Hak, hak, {}});
    }
  }
  if (std::optional<std::string> bad =
          info.CustomTlk.empty() ? std::nullopt : contents::BadContentNameReason(info.CustomTlk)) {
    stack.Missing.push_back({TMissingContent::TKind::Tlk, info.CustomTlk, std::move(*bad)});
  } else if (!info.CustomTlk.empty()) {
    stack.TlkPath = find("tlk", info.CustomTlk + ".tlk");
    if (!stack.TlkPath) stack.Missing.push_back({TMissingContent::TKind::Tlk, info.CustomTlk, {}});
  }
  packs.push_back(std::move(module));
  stack.Packs = InLoadOrder(std::move(packs), options.Dirs, options.GameDir, types);
  return stack;
}

}  // namespace tarnwick::analysis
