/*
 * Prints a run result as four labelled lines, always in the same order, with a placeholder
 * wherever a value is absent, so a run that identified nothing still gives a full summary.
 */
#include "session/identification.h"

#include <string>

#include "firmware/visible_text.h"

namespace session {
namespace {

std::string OrUnknown(const std::string& text) { return text.empty() ? "unknown" : text; }

}  // namespace

void WriteIdentification(const TRunResult& r, std::ostream& out) {
  out << "Logger:      ";
  if (r.loggerClass)
    out << "class " << *r.loggerClass << " [" << r.loggerName << "], version " << OrUnknown(r.loggerVersion);
  else
    out << "not identified";
  out << "\nController:  ";
  // One of the two codes is enough to count as identified; the absent one prints as "?".
  if (r.controllerPlatformCode || r.controllerPrintCode)
    out << "platform " << (r.controllerPlatformCode ? std::to_string(*r.controllerPlatformCode) : "?") << " ["
        << OrUnknown(r.controllerPlatform) << "], print "
        << (r.controllerPrintCode ? std::to_string(*r.controllerPrintCode) : "?") << " [" << OrUnknown(r.controllerPrint)
        << "], version " << OrUnknown(r.controllerVersion);
  else
    out << "not identified";
  out << "\nImage:       ";
  if (r.imageIndex) {
    // Index 0 stands for an image read from a file, whose name goes through VisibleText before it
    // is printed; other indexes are printed as built-in images.
    out << (*r.imageIndex == 0 ? "file " + firmware::VisibleText(r.imageFile)
                               : "built-in image " + std::to_string(*r.imageIndex))
        << ", version " << r.imageVersion << ", bootloader " << r.imageBootloader;
  } else {
    out << "none";
  }
  out << "\nUp to date:  ";
  // Tested before upToDate, so an incomplete firmware is reported as "no" even when the versions
  // match. An upToDate without a value means unknown, which is not the same as false.
  if (r.firmwareIncomplete)
    out << "no, its firmware is incomplete (a write began and no run has completed it since); "
           "an update would write version "
        << (r.imageVersion.empty() ? "?" : r.imageVersion);
  else if (r.upToDate)
    out << (*r.upToDate ? "yes, the controller already runs version " + r.imageVersion
                        : "no, an update would write version " + r.imageVersion);
  else
    out << "unknown";
  out << "\n";
}

}  // namespace session
