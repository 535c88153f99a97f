/*
 * Builds the opening lines of a saved report from the facts of the latest run, in a fixed order.
 * There are two early ends: without a run it stops after the title and one sentence, and with a
 * run still going it stops before the end time and the outcome, which are not final until then.
 * Strings taken from the run go through VisibleText; the tool version and the file's hash are
 * written as given.
 */
#include "session/report_header.h"

#include "engine/incomplete_firmware.h"
#include "firmware/visible_text.h"

namespace session {
namespace {

// A dash keeps a code that never came apart from a code of 0.
std::string CodeText(const std::optional<int32_t>& code) { return code ? std::to_string(*code) : "-"; }

}  // namespace

std::vector<std::string> ReportHeader(const TReportFacts& facts) {
  using firmware::VisibleText;
  std::vector<std::string> h;
  h.push_back("Report of sdcard_up_date " + facts.toolVersion + ", saved " + IsoTime(facts.saved));
  if (facts.run == nullptr) {
    h.push_back("No update run since the program started.");
    return h;
  }
  const TRunResult& r = *facts.run;
  h.push_back("Run id: " + VisibleText(r.runId));
  h.push_back("Started: " + IsoTime(r.start));
  h.push_back("Port: " + VisibleText(r.port));
  if (r.loggerClass)
    h.push_back("Logger: class " + std::to_string(*r.loggerClass) + " [" + VisibleText(r.loggerName) + "], version " +
                VisibleText(r.loggerVersion));
  else
    h.push_back("Logger: not identified");
  if (r.controllerPlatformCode || !r.controllerVersion.empty())
    h.push_back("SD controller: platform " + CodeText(r.controllerPlatformCode) + " [" +
                VisibleText(r.controllerPlatform) + "], print " + CodeText(r.controllerPrintCode) + " [" +
                VisibleText(r.controllerPrint) + "], version " + VisibleText(r.controllerVersion));
  // A run from a file has both a file name and image index 0, so the name is tested first; the
  // other way round it would read as a built-in image.
  if (!r.imageFile.empty()) {
    h.push_back("Firmware file: " + VisibleText(r.imageFile));
    h.push_back("SHA-256 of the file: " + (facts.fileSha256.empty() ? std::string("cannot be read now") : facts.fileSha256));
  } else if (r.imageIndex) {
    h.push_back("Image: built-in image " + std::to_string(*r.imageIndex) + ", version " + VisibleText(r.imageVersion));
  } else {
    h.push_back("Image: none chosen");
  }
  if (!r.imageSha256.empty()) h.push_back("SHA-256 of the image's lines: " + VisibleText(r.imageSha256));
  if (!facts.ended) {
    h.push_back("Result: not ended yet");
    return h;
  }
  h.push_back("Ended: " + IsoTime(r.end));
  h.push_back("Result: " + VisibleText(r.resultText) + " (code " + std::to_string(r.resultCode) + ")");
  // Both are needed: a run with exit status 0 reads "no" whatever its flag says.
  const bool incomplete = r.exitStatus != 0 && r.firmwareIncomplete;
  h.push_back(std::string("Incomplete firmware: ") + (incomplete ? "yes. " : "no") +
              (incomplete ? engine::kIncompleteFirmwareText : ""));
  return h;
}

}  // namespace session
