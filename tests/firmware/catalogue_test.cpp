/*
 * Exercises the catalogue that puts a loaded file at index 0 and the built-in images at 1 and 2
 * behind one lookup. LookupImage is tested directly with its selector and output arguments, then
 * the by-index getters and the getters that follow SelectedImage are checked for the same entries.
 * Indices that name no image have to give fixed fallback values instead of an error.
 */
#include <gtest/gtest.h>

#include "firmware/catalogue.h"
#include "firmware/firmware_file.h"
#include "firmware/names.h"
#include "tests/firmware/headers.h"

namespace firmware {
namespace {

using fixtures::kImage1;
using fixtures::kImage2;

TEST(Catalogue, StartsEmpty) {
  const TFirmwareCatalogue cat;
  EXPECT_EQ(cat.SelectedImage.load(), -1);
  EXPECT_EQ(cat.ImageHeader(0), TBl3FileHeader{});  // zeros, not the none value
  // With no file loaded, entry 0 has no lines and its last index is -1. The selected-image getter
  // gives 0 instead, because the selection of -1 names no entry at all.
  EXPECT_EQ(cat.ImageLastLineIndex(0), -1);
  EXPECT_EQ(cat.SelectedImageLastLineIndex(), 0);
  EXPECT_EQ(cat.SelectedImageLine(0), "");
  EXPECT_EQ(BuiltInImageCount(), 2);
}

TEST(Catalogue, WrappersByIndex) {
  // The header given for an unknown index: class, platform and print hold kNoneCode, the rest is
  // zero or empty.
  const TBl3FileHeader none{kNoneCode, 0, 0, kNoneCode, kNoneCode, "", 0, 0};
  const struct {
    int32_t index;
    TBl3FileHeader header;
    int32_t last;
  } cases[] = {
      {1, kImage1, 227}, {2, kImage2, 257}, {3, none, 0}, {-1, none, 0}, {INT32_MIN, none, 0},
  };
  const TFirmwareCatalogue cat;
  for (const auto& c : cases) {
    EXPECT_EQ(cat.ImageHeader(c.index), c.header) << c.index;
    EXPECT_EQ(cat.ImageLastLineIndex(c.index), c.last) << c.index;
  }
}

TEST(Catalogue, LookupPresetsAndResults) {
  TFirmwareCatalogue cat;
  // Two lines make the last index of entry 0 equal to 1, which selector 1 must report.
  cat.FileLines = {":0644000031400044B2400F", ":00000001FF"};
  const TBl3FileHeader passed{1, 2, 3, 4, 5, "in", 6, 7};
  const struct {
    int32_t index, selector, n;
    bool result;
    TBl3FileHeader header;
    int32_t count;
    const char* text;
  } cases[] = {
      // Selector 0 copies the whole record; other selectors leave the presets.
      {0, 0, 0, true, TBl3FileHeader{}, 0, ""},
      {1, 0, 0, true, kImage1, 0, ""},
      {2, 1, 0, true, {kNoneCode, 2, 3, kNoneCode, kNoneCode, "in", 6, 7}, 257, ""},
      {0, 1, 0, true, {kNoneCode, 2, 3, kNoneCode, kNoneCode, "in", 6, 7}, 1, ""},
      {0, 2, 1, true, {kNoneCode, 2, 3, kNoneCode, kNoneCode, "in", 6, 7}, 0, ":00000001FF"},
      {1, 2, 227, true, {kNoneCode, 2, 3, kNoneCode, kNoneCode, "in", 6, 7}, 0, ":00000001FF"},
      {2, 2, 257, true, {kNoneCode, 2, 3, kNoneCode, kNoneCode, "in", 6, 7}, 0, ":00000001FF"},
      {3, 0, 0, false, {kNoneCode, 2, 3, kNoneCode, kNoneCode, "in", 6, 7}, 0, ""},
      {1, 3, 0, false, {kNoneCode, 2, 3, kNoneCode, kNoneCode, "in", 6, 7}, 0, ""},
      {0, -1, 0, false, {kNoneCode, 2, 3, kNoneCode, kNoneCode, "in", 6, 7}, 0, ""},
      // Line indices outside the image give empty text instead of reading past it.
      {1, 2, 228, false, {kNoneCode, 2, 3, kNoneCode, kNoneCode, "in", 6, 7}, 0, ""},
      {2, 2, -1, false, {kNoneCode, 2, 3, kNoneCode, kNoneCode, "in", 6, 7}, 0, ""},
      {0, 2, 2, false, {kNoneCode, 2, 3, kNoneCode, kNoneCode, "in", 6, 7}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << "/" << c.selector << "/" << c.n);
    // Each row starts from the same filled header, because the lookup overwrites only class,
    // platform and print unless selector 0 replaces the whole record. The 2, 3, "in", 6 and 7 in
    // the expected rows are these values coming through.
    TBl3FileHeader header = passed;
    // Neither value may survive: text and count are reset even when the lookup fails. Selector 1
    // then fills only count and selector 2 only text.
    std::string text = "stale";
    int32_t count = 99;
    EXPECT_EQ(cat.LookupImage(c.index, c.selector, c.n, text, count, header), c.result);
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(text, c.text);
  }
}

TEST(Catalogue, SelectedImageDrivesTheLineLookups) {
  TFirmwareCatalogue cat;
  const struct {
    int32_t selected;
    int32_t last;
    const char* line0_prefix;
  } cases[] = {{1, 227, ":40800000"}, {2, 257, ":40440000"}, {-1, 0, ""}, {3, 0, ""}};
  for (const auto& c : cases) {
    // The same catalogue is reused, so each pass also shows that the getters follow the new
    // selection and keep nothing of the one before.
    cat.SelectedImage = c.selected;
    EXPECT_EQ(cat.SelectedImageLastLineIndex(), c.last) << c.selected;
    EXPECT_EQ(cat.SelectedImageLine(0).substr(0, 9), c.line0_prefix) << c.selected;
    EXPECT_EQ(cat.SelectedImageLine(c.last), c.last > 0 ? ":00000001FF" : "") << c.selected;
  }
}

TEST(Catalogue, LoadedFileIsEntryZero) {
  TFirmwareCatalogue cat;
  // The loader writes straight into the two members that back entry 0; no other registration step
  // is needed.
  ASSERT_TRUE(LoadFirmwareFile(FIRMWARE_FIXTURES_DIR "/crlf.fw", cat.FileHeader, cat.FileLines));
  cat.SelectedImage = 0;
  EXPECT_EQ(cat.ImageHeader(0), kImage2);
  EXPECT_EQ(cat.ImageLastLineIndex(0), 2);
  EXPECT_EQ(cat.SelectedImageLastLineIndex(), 2);
  EXPECT_EQ(cat.SelectedImageLine(0), ":0644000031400044B2400F");
  EXPECT_EQ(cat.SelectedImageLine(2), ":00000001FF");
  // The file has three lines, so index 3 is the first one past the end and gives empty text.
  EXPECT_EQ(cat.SelectedImageLine(3), "");
}

}  // namespace
}  // namespace firmware
