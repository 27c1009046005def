// Feeds arbitrary bytes to the layout reader and the checks behind verify, as a file. They must
// never read past the file, must refuse exactly what the pack reader refuses, and must count no
// more unused bytes than the file has.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/Layout.h"
#include "analysis/Verify.h"
#include "format/Files.h"
#include "format/PackReader.h"

namespace {

using namespace tarnwick;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("pack", MFD_CLOEXEC);
  Check(fd >= 0);
  for (std::size_t done = 0; done < size;) {
    ssize_t put = ::write(fd, data + done, size - done);
    Check(put > 0);
    done += static_cast<std::size_t>(put);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  const TReadResult read = ReadPack(path);
  TInputFile file(path);
  const std::vector<analysis::TFinding> findings = analysis::VerifyPack(file, ExtendedTypes());
  Check(!findings.empty() || read.Status == TReadStatus::Ok);
  for (const analysis::TFinding& finding : findings) Check(!finding.Message.empty() && !finding.Code.empty());
  try {
    const analysis::TPackLayout layout = analysis::ReadLayout(file);
    const TPackRefusal* refusal = layout.ReaderRefusal();
    Check((refusal != nullptr) == (read.Status != TReadStatus::Ok));
    if (refusal) Check(refusal->Reason == read.Reason);
    if (auto unused = layout.UnusedBytes()) Check(*unused <= size);
    Check(layout.Header.Extent <= size);
  } catch (const TPackRefused& refused) {
    Check(read.Status != TReadStatus::Ok && refused.Refusal().Reason == read.Reason);
    Check(findings.size() == 1 && findings[0].Severity == analysis::TSeverity::Error);
  }
  ::close(fd);
  return 0;
}
