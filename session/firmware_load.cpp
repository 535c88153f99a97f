/*
 * Loads a firmware file and refuses it unless its lines could be written in full. The checks run
 * from cheap to thorough: the file itself, its header and lines, lines dropped while loading, then
 * the records. The first failure sets `why` and the exit status.
 */
#include "session/firmware_load.h"

#include <exception>
#include <optional>

#include "engine/failures.h"
#include "firmware/firmware_file.h"
#include "firmware/image_check.h"
#include "firmware/visible_text.h"

namespace session {

int LoadFirmware(const std::string& path, TLoadedFile& file, std::string& why,
                 const std::atomic<bool>* interrupted) {
  file.path = path;
  const std::string shown = firmware::VisibleText(path);
  std::optional<firmware::TDroppedLine> dropped;
  try {
    // Only a regular file of sane size, checked before it is opened.
    firmware::CheckFirmwareFile(path);
    if (!firmware::LoadFirmwareFile(path, file.header, file.lines, interrupted, &dropped)) {
      std::string reason = "unknown reason";
      // A false result carries no reason, so the header is read again just for the exception's
      // text. If that read does not throw, "unknown reason" stands.
      try {
        firmware::TBl3FileHeader probe;
        firmware::ReadFirmwareFileHeader(path, probe);
      } catch (const std::exception& e) {
        reason = e.what();
      }
      why = "cannot read the header of firmware file \"" + shown + "\": " + reason;
      return engine::kExitUsage;
    }
  } catch (const firmware::ELoadCancelled& e) {
    why = e.what();
    // Handled ahead of the general case, so a cancel keeps its own exit status instead of the
    // refusal's.
    return engine::FailureRow(engine::Code(engine::TFailure::Cancelled)).exitStatus;
  } catch (const std::exception& e) {
    why = "cannot read firmware file \"" + shown + "\": " + e.what();
    return engine::kExitUsage;
  }
  // Records the controller would never receive would end in a false success.
  if (dropped) {
    why = "firmware file \"" + shown + "\" refused, nothing was sent: " + firmware::DroppedLineText(*dropped);
    return engine::kExitUsage;
  }
  // By now `file` is already filled, so callers must go by the return value and not by its
  // contents.
  if (const auto problem = firmware::FindUnwritableLine(file.lines)) {
    why = "firmware file \"" + shown + "\" refused, nothing was sent: " +
          firmware::ImageProblemText(*problem, file.lines);
    return engine::kExitUsage;
  }
  return 0;
}

}  // namespace session
