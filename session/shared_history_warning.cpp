/*
 * Builds the texts shown after a sync; the target goes through SharedHistoryTarget and the free
 * text through WithoutPassword, so `url` itself is never put in.
 */
#include "session/shared_history.h"

namespace session {

std::string SharedHistoryWarning(const std::string& url, const TSharedHistorySync& failed) {
  return "shared history " + SharedHistoryTarget(url) + ": " + WithoutPassword(failed.error, url) + "; " +
         std::to_string(failed.pending) + " run(s) pending (sdcard-update --history-sync sends them)";
}

std::string SharedHistoryNotice(const std::string& url, const TSharedHistorySync& sent) {
  return "shared history " + SharedHistoryTarget(url) + ": " + WithoutPassword(sent.notice, url);
}

}  // namespace session
