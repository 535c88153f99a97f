/*
 * Builds the explanatory lines for a failed run in a fixed order: the port's own error, then the
 * evidence for that kind of failure, then the advice for its code. Runs with nothing to explain
 * return early with no lines. Only two codes have evidence of their own: a port that is not ready
 * lists its findings, and a missing image match lists the controller's codes beside those of the
 * images.
 */
#include "session/failure_details.h"

#include <algorithm>

namespace session {
namespace {

// A code the run did not learn is shown as "?", not as a number that could be taken for a real
// one.
std::string Shown(const std::optional<int32_t>& code) { return code ? std::to_string(*code) : "?"; }

}  // namespace

std::vector<std::string> FailureDetails(const TRunResult& result, const firmware::TFirmwareCatalogue& catalogue,
                                        std::vector<engine::TPortFinding> findings, engine::TFace face) {
  std::vector<std::string> lines;
  if (result.exitStatus == engine::kExitSuccess) return lines;
  // An identification of a logger left incomplete ended well: nothing failed.
  if (result.identifyOnly && result.resultCode == 0) return lines;
  using engine::TFailure;
  const int32_t code = result.resultCode;
  // The system's own reason first: the open's error (10), the failed port call (11).
  if ((code == engine::Code(TFailure::PortNotReady) || code == engine::Code(TFailure::PortFault)) &&
      !result.portError.empty())
    lines.push_back("[error] " + result.portError);
  if (code == engine::Code(TFailure::PortNotReady)) {
    // Highest severity first; the stable sort keeps findings of equal severity in the order given.
    // `findings` is a by-value parameter, so the caller's list is not reordered.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const engine::TPortFinding& a, const engine::TPortFinding& b) { return a.severity > b.severity; });
    for (std::string& line : engine::FindingLines(findings)) lines.push_back(std::move(line));
  } else if (code == engine::Code(TFailure::NoMatchingImage)) {
    // What the controller is, and what each image checked wants.
    lines.push_back("[problem] The SD controller is platform " + Shown(result.controllerPlatformCode) + ", print " +
                    Shown(result.controllerPrintCode) + "; no image checked is made for it");
    // Index 0 is the loaded file and the built-in images count from 1, hence the inclusive bound
    // below. With two built-in images the loop shows 1 and 2, or 0, 1 and 2 when a file is loaded.
    const int32_t first = catalogue.FileLines.empty() ? 1 : 0;
    for (int32_t i = first; i <= firmware::BuiltInImageCount(); ++i) {
      const firmware::TBl3FileHeader h = catalogue.ImageHeader(i);
      lines.push_back("    image " + std::to_string(i) + (i == 0 ? " (the file)" : " (built in)") + ": class " +
                      std::to_string(h.tarvo_class) + ", platform " + std::to_string(h.tarvo_platform) + ", print " +
                      std::to_string(h.tarvo_print));
    }
  }
  for (std::string& line : engine::FailureAdvice(code, result.port, face)) lines.push_back(std::move(line));
  return lines;
}

}  // namespace session
