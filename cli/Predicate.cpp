// The exit statuses and the stack reading of the analysis commands.
#include "cli/Predicate.h"

#include <cstdio>
#include <exception>
#include <new>

#include "cli/PackOptions.h"

namespace tarnwick::cli {

int RunPredicate(const TParsedArgs& args, int (*body)(const TParsedArgs&)) {
  try {
    const int status = body(args);
    FinishOutput();
    return status;
  } catch (const TUsageError&) {
    throw;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: out of memory\n", kProgramName);
    return kExitTrouble;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", error.what());
    return kExitTrouble;
  }
}

analysis::TStack ReadStack(const std::vector<std::string>& paths) {
  std::vector<analysis::TStackPack> packs;
  packs.reserve(paths.size());
  for (const std::string& path : paths) packs.push_back({path, ReadPackOrFail(path)});
  return analysis::TStack(std::move(packs));
}

std::string ListedName(const analysis::TStack& stack, analysis::TCopy copy) {
  const TPackEntry& entry = stack.Entry(copy);
  return ListedFileName(entry.ResRef, entry.ResType);
}

}  // namespace tarnwick::cli
