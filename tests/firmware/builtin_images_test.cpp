/*
 * Checks the two compiled-in firmware images line by line against a table of expected headers,
 * line counts and addresses. Each line is fetched through the catalogue, decoded and encoded back
 * by the codec, and its address bytes are compared with a list built from the table row. A
 * missing, moved or altered address therefore stops the test at its line number.
 */
#include <gtest/gtest.h>

#include <vector>

#include "firmware/builtin_images.h"
#include "firmware/catalogue.h"
#include "firmware/hex_codec.h"

namespace firmware {
namespace {

struct TImageShape {
  int32_t index;
  TBl3FileHeader header;
  int32_t last;
  unsigned run_base;
  int32_t run_count;
  const char* line0_prefix;
};

const TImageShape kShapes[] = {
    {1, {26122, 1, 4, 3, 3, "24.07.2012 17:19:26", 2, 0}, 227, 0x8000, 225, ":40800000"},
    {2, {26122, 2, 10, 11, 17, "28.05.2014 09:04:40", 2, 1}, 257, 0x4400, 255, ":40440000"},
};

TEST(BuiltInImages, UnitsHoldTheirHeadersAndLines) {
  EXPECT_EQ(uFW_SDCARD_V1_04_PF3_PR3_BL2_0::FWHeader, kShapes[0].header);
  EXPECT_EQ(uFW_SDCARD_V2_10_PF11_PR17_BL2_1::FWHeader, kShapes[1].header);
  EXPECT_EQ(uFW_SDCARD_V1_04_PF3_PR3_BL2_0::FWLines.size(), 228u);
  EXPECT_EQ(uFW_SDCARD_V2_10_PF11_PR17_BL2_1::FWLines.size(), 258u);
}

TEST(BuiltInImages, EveryLineHasTheShapeTheProgrammerExpects) {
  const TFirmwareCatalogue cat;
  for (const TImageShape& shape : kShapes) {
    SCOPED_TRACE(testing::Message() << "image " << shape.index);
    EXPECT_EQ(cat.ImageHeader(shape.index), shape.header);
    ASSERT_EQ(cat.ImageLastLineIndex(shape.index), shape.last);

    std::vector<unsigned> addresses;
    // Image 1 runs from 0x8000 in 225 steps of 64 bytes, so its last run address is 0xB800; image
    // 2 ends its run at 0x8380.
    for (int32_t k = 0; k < shape.run_count; ++k) addresses.push_back(shape.run_base + 64u * k);
    // These two records lie outside the run. With them the list has run_count + 2 entries, which
    // must equal last, because addresses[n] is read for each n below last.
    addresses.push_back(0xF600);
    addresses.push_back(0xF7C0);

    std::string text;
    int32_t count = 0;
    TBl3FileHeader header;
    THexCodec codec;
    for (int32_t n = 0; n <= shape.last; ++n) {
      ASSERT_TRUE(cat.LookupImage(shape.index, 2, n, text, count, header));
      codec.HexLine = text;
      ASSERT_TRUE(codec.DecodeHexLine()) << "line " << n << ": " << text;
      // Upper case and a right checksum: the line encodes back to itself.
      ASSERT_TRUE(codec.EncodeHexLine());
      ASSERT_EQ(codec.HexLine, text) << "line " << n;
      if (n == shape.last) {
        EXPECT_EQ(text, ":00000001FF");
        continue;
      }
      ASSERT_EQ(codec.HexRecord[0], 64) << "line " << n;
      ASSERT_EQ(codec.HexRecord[3], 0) << "line " << n;
      ASSERT_EQ(codec.HexRecord[1] * 256u + codec.HexRecord[2], addresses[n]) << "line " << n;
      // One colon plus two digits for each of 4 header bytes, 64 data bytes and the checksum: 1 +
      // 2 * 69 = 139.
      ASSERT_EQ(text.size(), 139u);
    }
    ASSERT_TRUE(cat.LookupImage(shape.index, 2, 0, text, count, header));
    EXPECT_EQ(text.substr(0, 9), shape.line0_prefix);
  }
}

}  // namespace
}  // namespace firmware
