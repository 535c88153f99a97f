#pragma once
// The catalogue of firmware images: 0 the file loaded last, 1 and 2 the
// built-in images. Also holds the index chosen for the current run.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/header.h"

namespace firmware {

int32_t BuiltInImageCount();  // 2

class TFirmwareCatalogue {
 public:
  // Catalogue entry 0. Written by the window thread only while no run exists.
  TBl3FileHeader FileHeader{};
  std::vector<std::string> FileLines;
  // -1 none, 0 the loaded file, 1..2 a built-in image. Written by the window
  // before a run and by the worker during it.
  std::atomic<int32_t> SelectedImage{-1};

  // selector 0: header; 1: last line index into count; 2: line n into text.
  // A line n outside 0..last gives empty text and false rather than reading
  // past the image.
  bool LookupImage(int32_t index, int32_t selector, int32_t n, std::string& text, int32_t& count,
                   TBl3FileHeader& header) const;

  TBl3FileHeader ImageHeader(int32_t index) const;
  int32_t ImageLastLineIndex(int32_t index) const;
  int32_t SelectedImageLastLineIndex() const;
  std::string SelectedImageLine(int32_t n) const;
};

}  // namespace firmware
