#pragma once
// The check of a loaded firmware file's HEX lines before it is offered for
// programming: the worker writes only 64-byte data records and passes every
// other record over, so a file whose data would be passed over (the 16- or
// 32-byte records of a compiler's output, data moved by an extended address)
// would end "completed" over a controller that received none or part of it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/firmware_file.h"

namespace firmware {

struct TImageProblem {
  int32_t line = 0;    // index into the HEX lines, as the worker counts them
  std::string reason;  // what is wrong with it, visible text
};

// The first line that would not be written as it stands: a record type other
// than 00..05, a data record that is not 64 bytes or that passes 0x10000, a
// data record over bytes an earlier one holds (the controller would keep the
// last and the earlier would be lost unseen), an extended segment or linear address record with a
// non-zero address, or, when no such line exists, no 64-byte data record at
// all (line -1). Lines that do not decode are left to the worker, which
// refuses them before writing anything; start-address records carry nothing
// to write and pass.
std::optional<TImageProblem> FindUnwritableLine(const std::vector<std::string>& lines);

// "line 3 (":10000000...") : reason" or the reason alone for line -1.
std::string ImageProblemText(const TImageProblem& problem, const std::vector<std::string>& lines);

// "line 12 of the file (":40...=...") holds "=", ...": why a file with a line
// that the "=" rule drops is refused.
std::string DroppedLineText(const TDroppedLine& line);

}  // namespace firmware
