// The exit statuses and the stack reading of the analysis commands.
#include "cli/Predicate.h"

#include <cstdio>
#include <exception>
#include <string>
#include <new>

#include "cli/CliPrompter.h"
#include "cli/PackOptions.h"
#include "platform/Process.h"

namespace tarnwick::cli {
namespace {

int Trouble(const std::string& message) {
  FlushOut(stdout);
  PrintMessage(message);
  // What standard output could not take is told once, here: main's final flush finds it clear.
  std::clearerr(stdout);
  return kExitTrouble;
}

}  // namespace

int RunPredicate(const TParsedArgs& args, int (*body)(const TParsedArgs&)) {
  try {
    const int status = body(args);
    FinishOutput();
    return status;
  } catch (const TUsageError&) {
    throw;
  } catch (const std::bad_alloc&) {
    return Trouble(std::string(kProgramName) + ": out of memory");
  } catch (const std::exception& error) {
    return Trouble(error.what());
  }
}

analysis::TStack ReadStack(const std::vector<std::string>& paths) {
  std::vector<analysis::TStackPack> packs;
  packs.reserve(paths.size());
  for (const std::string& path : paths) packs.push_back({PathFromUtf8(path), ReadPackOrFail(path)});
  return analysis::TStack(std::move(packs));
}

}  // namespace tarnwick::cli
