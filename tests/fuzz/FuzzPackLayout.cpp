// Feeds arbitrary bytes to the layout reader and the checks behind verify, as a file. They must
// never read past the file, must refuse exactly what the pack reader refuses, and must count no
// more unused bytes than the file has.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/Layout.h"
#include "analysis/Verify.h"
#include "format/PackReader.h"
#include "platform/File.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tarnwick;
using fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::TFuzzFile input(std::span(data, size));
  const std::string path = input.Path();

  const TPackRead read = ReadPack(path);
  TInputFile file(path);
  const std::vector<analysis::TFinding> findings = analysis::VerifyPack(file, ExtendedTypes());
  Check(!findings.empty() || read.Ok());
  for (const analysis::TFinding& finding : findings) Check(!finding.Message.empty() && !finding.Code.empty());
  const analysis::TPackLayout layout = analysis::ReadLayout(file);
  const TRefusal* refusal = layout.ReaderRefusal();
  Check((refusal != nullptr) == (read.Refused()));
  if (refusal) Check(refusal->Reason == read.Reason());
  if (auto unused = layout.UnusedBytes()) Check(*unused <= size);
  Check(layout.Header.Extent <= size);
  if (layout.HeaderRefusal) Check(findings.size() == 1 && findings[0].Severity == analysis::TSeverity::Error);
  return 0;
}
