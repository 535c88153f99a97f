/*
 * Answers questions about three firmware images through one lookup: the image loaded from a file
 * and two built into the program. LookupImage resets its outputs, picks the image by index and
 * fills the one output the selector names. The small accessors wrap it with throwaway variables
 * for the outputs they don't need.
 */
#include "firmware/catalogue.h"

#include "firmware/builtin_images.h"
#include "firmware/names.h"

namespace firmware {
namespace {

namespace image1 = uFW_SDCARD_V1_04_PF3_PR3_BL2_0;
namespace image2 = uFW_SDCARD_V2_10_PF11_PR17_BL2_1;

// N comes from the array type, so images with different line counts share this code without a
// separate length.
template <std::size_t N>
bool BuiltInLookup(const TBl3FileHeader& fw_header, const std::array<const char*, N>& fw_lines,
                   int32_t selector, int32_t n, std::string& text, int32_t& count,
                   TBl3FileHeader& header) {
  switch (selector) {
    case 0:
      header = fw_header;
      return true;
    case 1:
      // This is the last valid index, not the number of lines: an array of 228 lines gives 227.
      count = static_cast<int32_t>(N) - 1;
      return true;
    case 2:
      // No caller asks for a line outside the image; answer one with empty text
      // rather than reading past the array.
      if (n < 0 || static_cast<std::size_t>(n) >= N) return false;
      text = fw_lines[static_cast<std::size_t>(n)];
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t BuiltInImageCount() { return 2; }

bool TFirmwareCatalogue::LookupImage(int32_t index, int32_t selector, int32_t n,
                                     std::string& text, int32_t& count,
                                     TBl3FileHeader& header) const {
  // Only these three header fields are reset; the others keep the caller's values unless selector
  // 0 succeeds.
  header.tarvo_class = kNoneCode;
  header.tarvo_platform = kNoneCode;
  header.tarvo_print = kNoneCode;
  count = 0;
  text.clear();

  switch (index) {
    case 0:
      switch (selector) {
        case 0:
          header = FileHeader;
          return true;
        case 1:
          // An empty FileLines gives -1, so a loop running from 0 to this index does nothing.
          count = static_cast<int32_t>(FileLines.size()) - 1;
          return true;
        case 2:
          if (n < 0 || static_cast<std::size_t>(n) >= FileLines.size()) return false;
          text = FileLines[static_cast<std::size_t>(n)];
          return true;
        default:
          return false;
      }
    case 1:
      return BuiltInLookup(image1::FWHeader, image1::FWLines, selector, n, text, count, header);
    case 2:
      return BuiltInLookup(image2::FWHeader, image2::FWLines, selector, n, text, count, header);
    default:
      return false;
  }
}

TBl3FileHeader TFirmwareCatalogue::ImageHeader(int32_t index) const {
  TBl3FileHeader header{};
  std::string text;
  int32_t count = 0;
  LookupImage(index, 0, 0, text, count, header);
  return header;
}

// An index outside 0..2 gives 0, the same answer as for an image of one line.
int32_t TFirmwareCatalogue::ImageLastLineIndex(int32_t index) const {
  TBl3FileHeader header{};
  std::string text;
  int32_t count = 0;
  LookupImage(index, 1, 0, text, count, header);
  return count;
}

int32_t TFirmwareCatalogue::SelectedImageLastLineIndex() const {
  return ImageLastLineIndex(SelectedImage.load());
}

// The selection is read afresh on each call, so a line and a last index belong together only while
// SelectedImage stays unchanged.
std::string TFirmwareCatalogue::SelectedImageLine(int32_t n) const {
  TBl3FileHeader header{};
  std::string text;
  int32_t count = 0;
  LookupImage(SelectedImage.load(), 2, n, text, count, header);
  return text;
}

}  // namespace firmware
