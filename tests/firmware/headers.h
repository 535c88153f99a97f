#pragma once
// Headers the firmware tests compare with.
#include "firmware/firmware_file.h"

namespace firmware::fixtures {

// What a record held before a read; a failure must leave the fields of the
// unread lines exactly like this.
inline const TBl3FileHeader kBefore{1, 2, 3, 4, 5, "old", 6, 7};
// The headers of the two built-in images, as their files carry them.
inline const TBl3FileHeader kImage1{26122, 1, 4, 3, 3, "24.07.2012 17:19:26", 2, 0};
inline const TBl3FileHeader kImage2{26122, 2, 10, 11, 17, "28.05.2014 09:04:40", 2, 1};

// A copy of h with one change.
inline TBl3FileHeader With(TBl3FileHeader h, void (*change)(TBl3FileHeader&)) {
  change(h);
  return h;
}

}  // namespace firmware::fixtures
