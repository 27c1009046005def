// Changes to a module: its hak list and custom talk table in module.ifo, resources imported from an
// ERF; every other field and resource kept as it is, the module written through the one safe
// placement.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "contents/Gff.h"
#include "format/Progress.h"
#include "platform/File.h"

namespace tarnwick::analysis {

// A request the module cannot take: a name that is no hak or talk table name, a hak that is not in
// the list (or already is), a position past the list, a clash with an imported resource, a module
// that changed on disk before it could be replaced. The message says which.
class TModuleEditError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The module is no longer the version the request was made against, or changed on disk while its
// new version was written: nothing was written.
class TModuleChangedError : public TModuleEditError {
 public:
  using TModuleEditError::TModuleEditError;
};

// How long the name of a hak or talk table may be, as a module stores it (without extension).
inline constexpr std::size_t kMaxModuleRefName = 16;

// Why `name` is no hak or talk table name, or nothing when it is one: 1 to 16 characters of ASCII
// letters, digits, '_' and '-' (a plain file name in the hak or tlk folder, never a path).
std::optional<std::string> ModuleRefNameProblem(std::string_view name);

// One change of the hak list, in the order the user gave them.
struct THakEdit {
  enum class TKind { Add, Remove, Move };
  TKind Kind = TKind::Add;
  std::string Name;                // without ".hak"
  std::optional<std::size_t> At;   // Add: the place (0, the top, when not given); Move: the place
};

struct TModuleRequest {
  std::vector<THakEdit> Haks;
  std::optional<std::string> Tlk;  // the custom talk table to name; "" clears it
  bool UpgradeHakList = false;     // turn the older single Mod_Hak field into Mod_HakList
  std::vector<std::filesystem::path> Imports;  // ERFs whose resources go into the module
  bool Replace = false;            // an imported resource replaces the module's of its name
  // The version of the module the changes were chosen against (as read when it was opened): any
  // other version is refused before anything is written.
  std::optional<TFileStamp> Version;
  bool Empty() const { return Haks.empty() && !Tlk && !UpgradeHakList && Imports.empty(); }
};

// What module.ifo says, for listing.
struct TModuleSummary {
  std::vector<std::string> Haks;  // in priority order, as stored
  bool OlderHakField = false;     // the haks come from the single Mod_Hak field
  std::string Tlk;                // Mod_CustomTlk as stored
  std::string Name;               // Mod_Name's first string
  std::size_t Resources = 0;      // the module's resources
};

TModuleSummary SummaryOf(const contents::TGff& ifo, std::size_t resources);

// The request that turns the hak list and talk table of `before` into `haks` (in priority order,
// names without ".hak") and `tlk` ("" for none): the haks no longer listed removed, then each one in
// its new place, added or moved there. Names are matched with letter case ignored, and a hak that
// keeps its place is not touched. The older single Mod_Hak field is made a list when it is to hold
// more than one hak.
TModuleRequest HakListRequest(const TModuleSummary& before, const std::vector<std::string>& haks,
                              const std::string& tlk);

// Applies the hak list and talk table changes of `request` to the tree of a module.ifo, in the
// order given; the list is Mod_HakList's structs (struct id 8, one CExoString Mod_Hak), or the
// older single Mod_Hak when the module has only that and no upgrade is asked (it holds one hak at
// most). Gives a line for each change. Throws TModuleEditError.
std::vector<std::string> EditModuleIfo(contents::TGff& ifo, const TModuleRequest& request);

struct TModuleOutcome {
  TModuleSummary Before, After;
  std::vector<std::string> Changes;  // what changed, a line each ("added hak ... at 0", ...)
  std::vector<std::string> Clashes;  // imported resources the module holds already (NAME.EXT)
  bool Written = false;
  TFileStamp Version;  // the version of the module that was read
};

// Reads the module pack at `module`, applies `request`, and unless `check` writes the module anew:
// its resources in their order with their bytes as stored, module.ifo replaced where it was when it
// changed, imported resources replacing theirs (with Replace) or after them; the pack written beside
// the module and put in its place only while the module is still the version read (owner and bits
// kept). With clashes and no Replace nothing is written and TModuleEditError lists them.
// A module that is not the request's Version, or that changed before the new pack is in its place,
// is refused with TModuleChangedError. `progress` hears of the bytes written (a throw from it stops
// the write, nothing written). `beforePlace` runs after the new pack is written and before it is put
// in place (for tests).
TModuleOutcome EditModule(const std::filesystem::path& module, const TModuleRequest& request, bool check,
                          const std::function<void()>& beforePlace = {}, const TProgress& progress = {});

// The summary alone.
TModuleOutcome ReadModule(const std::filesystem::path& module);

}  // namespace tarnwick::analysis
