#pragma once
// --history: the last runs of the history file, or of the shared history's
// database, as a table or as JSON.
#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>

#include "session/shared_history.h"

namespace cli {

// The last `last` entries (0: all) of `path` that pass `filter`, oldest
// first: a table on `out`, or with `json` one JSON array written as the file
// is read (with `lines` one object a line instead: JSON Lines). Notes on
// skipped lines and errors go to `err`. Returns the exit status: 0, or 1 when
// the file cannot be read (nothing on `out` then). Once `interrupted` is set
// (Ctrl-C, termination) or `out` fails (its reader went away) the read ends
// at once, its output cut short (a JSON array without its "]"): 20, or 1 for
// the reader gone.
int PrintHistory(const std::string& path, size_t last, bool json, std::ostream& out, std::ostream& err,
                 const session::THistoryFilter& filter = {}, bool lines = false,
                 const std::atomic<bool>* interrupted = nullptr);

// The same from the database at `url`: the runs of every station, with a
// station column in the table, written as they arrive. 1 when the database
// cannot be read; a read that fails midway leaves the JSON array open (no
// "]"), so what came is never taken for the whole.
// It ends as PrintHistory's does on `interrupted` or a reader gone, within
// a tenth of a second even while the database keeps it waiting.
int PrintSharedHistory(const std::string& url, size_t last, bool json, std::ostream& out, std::ostream& err,
                       const session::THistoryFilter& filter = {}, bool lines = false,
                       const std::atomic<bool>* interrupted = nullptr);

}  // namespace cli
