#pragma once
// --history: the last runs of the history file, as a table or as JSON.
#include <cstddef>
#include <map>
#include <ostream>
#include <string>

namespace cli {

// The last `last` entries (0: all) of `path`, oldest first: a table on
// `out`, or with `json` one JSON array written as the file is read. Notes on
// skipped lines and errors go to `err`. Returns the exit status: 0, or 1
// when the file cannot be read (nothing on `out` then).
// With `tags`, only the entries that carry every one of them count.
int PrintHistory(const std::string& path, size_t last, bool json, std::ostream& out, std::ostream& err,
                 const std::map<std::string, std::string>& tags = {});

}  // namespace cli
