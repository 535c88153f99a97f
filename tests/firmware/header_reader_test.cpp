/*
 * Tests the header parser on in-memory streams, from the key=value splitter up to the complete
 * eight-line read. Most cases start from one good header and change a single line, then compare
 * the whole record with the expected one. Lines are matched by position, and a value is stored as
 * soon as its line has been read, so a failure leaves new values before the bad line and old ones
 * from it on. The last test replaces the stream's buffer with one that throws partway.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "firmware/firmware_file.h"
#include "tests/firmware/headers.h"

namespace firmware {
namespace {

using fixtures::kBefore;
using fixtures::kImage2;
using fixtures::With;

// The order of the lines matters: each is looked up under the one key that belongs to its
// position.
const char* const kImage2Text =
    "bootloader=2\nbootloader version=1\nclass=26122\nversionH=2\nversionL=10\n"
    "platform=11\nprint=17\ndate=28.05.2014 09:04:40\n";

// The text before the first equals sign must match the key exactly, including case and blanks, and
// the value is returned untrimmed: "date=a=b" gives "a=b". A wrong key and an empty value both
// give empty text, so a caller cannot tell them apart.
TEST(KeyValue, SplitsAtTheFirstEqualsSign) {
  const struct {
    const char* line;
    const char* key;
    const char* value;
  } cases[] = {
      {"class=26122", "class", "26122"},
      {"date=a=b", "date", "a=b"},
      {"class=", "class", ""},
      {"class= 1 ", "class", " 1 "},
      {"Class=26122", "class", ""},
      {"class =26122", "class", ""},
      {" class=26122", "class", ""},
      {"class 26122", "class", ""},
      {"classes=1", "class", ""},
      {"=1", "", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyValue(c.line, c.key), c.value) << c.line;
  }
}

struct THeaderCase {
  const char* name;
  std::string text;
  // When set, this is the complete message of the expected EConvertError, compared character by
  // character.
  const char* error;  // nullptr: the read succeeds
  TBl3FileHeader expected;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Changes the first match only. The text must contain from: otherwise find gives npos and
  // replace throws std::out_of_range.
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Takes a string as the replacement because a line feed may have to become two characters, CR and
// LF.
std::string ReplaceAll(std::string text, char from, const std::string& to) {
  std::string out;
  for (char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(ReadFirmwareHeader, ReadsFieldByFieldAndStopsAtTheFirstBadValue) {
  const std::string good = kImage2Text;
  const THeaderCase cases[] = {
      {"complete header", good, nullptr, kImage2},
      {"CR LF breaks", ReplaceAll(good, '\n', "\r\n"), nullptr, kImage2},
      {"lone CR breaks", ReplaceAll(good, '\n', "\r"), nullptr, kImage2},
      {"no break after the date", good.substr(0, good.size() - 1), nullptr, kImage2},
      {"blanks before the digits", Replace(good, "class=26122", "class=  26122"), nullptr, kImage2},
      {"hex with $", Replace(good, "class=26122", "class=$660A"), nullptr, kImage2},
      {"hex with 0x", Replace(good, "class=26122", "class=0x660A"), nullptr, kImage2},
      {"-1 stores 0xFFFF", Replace(good, "versionL=10", "versionL=-1"), nullptr,
       With(kImage2, [](TBl3FileHeader& h) { h.tarvo_verL = 0xFFFF; })},
      {"65537 keeps the low 16 bits", Replace(good, "platform=11", "platform=65537"), nullptr,
       With(kImage2, [](TBl3FileHeader& h) { h.tarvo_platform = 1; })},
      {"bootloader 3", Replace(good, "bootloader=2", "bootloader=3"), nullptr,
       With(kImage2, [](TBl3FileHeader& h) { h.tarvo_bl = 3; })},
      {"bootloader 02", Replace(good, "bootloader=2", "bootloader=02"), nullptr,
       With(kImage2, [](TBl3FileHeader& h) { h.tarvo_bl = 0xFFFF; })},
      {"bootloader with a blank", Replace(good, "bootloader=2", "bootloader= 2"), nullptr,
       With(kImage2, [](TBl3FileHeader& h) { h.tarvo_bl = 0xFFFF; })},
      {"line 1 without =", Replace(good, "bootloader=2", "bootloader 2"), nullptr,
       With(kImage2, [](TBl3FileHeader& h) { h.tarvo_bl = 0xFFFF; })},
      {"byte-order mark before line 1", "\xEF\xBB\xBF" + good, nullptr,
       With(kImage2, [](TBl3FileHeader& h) { h.tarvo_bl = 0xFFFF; })},
      {"date containing =", Replace(good, "date=28.05.2014 09:04:40", "date=a=b c"), nullptr,
       With(kImage2, [](TBl3FileHeader& h) { h.tarvo_date = "a=b c"; })},
      {"date line with another key", Replace(good, "date=", "Date="), nullptr,
       With(kImage2, [](TBl3FileHeader& h) { h.tarvo_date.clear(); })},
      {"HEX line in place of the date", Replace(good, "date=28.05.2014 09:04:40", ":00000001FF"),
       nullptr, With(kImage2, [](TBl3FileHeader& h) { h.tarvo_date.clear(); })},
      {"file ends after line 7", good.substr(0, good.find("date=")), nullptr,
       With(kImage2, [](TBl3FileHeader& h) { h.tarvo_date.clear(); })},
      // Failures: the fields of the lines before keep the new values.
      {"file ends after line 6", good.substr(0, good.find("print=")),
       "'' is not a valid integer value",
       With(kImage2, [](TBl3FileHeader& h) {
         h.tarvo_print = kBefore.tarvo_print;
         h.tarvo_date = kBefore.tarvo_date;
       })},
      {"empty input", "", "'' is not a valid integer value",
       With(kBefore, [](TBl3FileHeader& h) { h.tarvo_bl = 0xFFFF; })},
      {"key in other case on line 3", Replace(good, "class=", "Class="),
       "'' is not a valid integer value",
       With(kBefore, [](TBl3FileHeader& h) {
         h.tarvo_bl = 2;
         h.tarvo_bl_ver = 1;
       })},
      {"blank before = on line 3", Replace(good, "class=", "class ="),
       "'' is not a valid integer value",
       With(kBefore, [](TBl3FileHeader& h) {
         h.tarvo_bl = 2;
         h.tarvo_bl_ver = 1;
       })},
      {"blank after the digits", Replace(good, "versionH=2", "versionH=2 "),
       "'2 ' is not a valid integer value",
       With(kBefore, [](TBl3FileHeader& h) {
         h.tarvo_bl = 2;
         h.tarvo_bl_ver = 1;
         h.tarvo_class = 26122;
       })},
      {"non-numeric value", Replace(good, "platform=11", "platform=SD"),
       "'SD' is not a valid integer value",
       With(kImage2, [](TBl3FileHeader& h) {
         h.tarvo_platform = kBefore.tarvo_platform;
         h.tarvo_print = kBefore.tarvo_print;
         h.tarvo_date = kBefore.tarvo_date;
       })},
      {"lines out of order", Replace(good, "versionH=2\nversionL=10", "versionL=10\nversionH=2"),
       "'' is not a valid integer value",
       With(kBefore, [](TBl3FileHeader& h) {
         h.tarvo_bl = 2;
         h.tarvo_bl_ver = 1;
         h.tarvo_class = 26122;
       })},
      {"header line without = on line 2", Replace(good, "bootloader version=1", "bootloader version 1"),
       "'' is not a valid integer value",
       With(kBefore, [](TBl3FileHeader& h) { h.tarvo_bl = 2; })},
  };
  for (const THeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    TBl3FileHeader header = kBefore;
    if (c.error == nullptr) {
      EXPECT_NO_THROW(ReadFirmwareHeader(in, header));
    } else {
      try {
        ReadFirmwareHeader(in, header);
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
    // Compared after failures as well, because the partly filled record is part of what the reader
    // promises.
    EXPECT_EQ(header, c.expected);
  }
}

TEST(ReadFirmwareHeader, ReadsNoFurtherThanTheEighthLine) {
  std::istringstream in(std::string(kImage2Text) + ":00000001FF\r\nnext\n");
  TBl3FileHeader header;
  ReadFirmwareHeader(in, header);
  std::string rest;
  std::getline(in, rest);
  // The carriage return is still there because std::getline splits at the line feed only. Getting
  // the ninth line whole shows that the header read took nothing beyond the break after the date.
  EXPECT_EQ(rest, ":00000001FF\r");
}

// A reader whose device fails after `good` bytes.
class TFailingBuf : public std::streambuf {
 public:
  // good must not exceed the length of text, because underflow checks only against good_ before it
  // indexes text_.
  TFailingBuf(std::string text, std::size_t good) : text_(std::move(text)), good_(good) {}

 protected:
  int_type underflow() override {
    // The istream input functions catch an exception from the buffer and set badbit, so with the
    // default exception mask this shows up as a failed stream and not as a runtime_error.
    if (pos_ >= good_) throw std::runtime_error("device gone");
    // Exposes one character at a time. The stream has to call underflow again for the next one,
    // which places the failure exactly at offset good_ and not at the start of a larger block.
    setg(&text_[pos_], &text_[pos_], &text_[pos_] + 1);
    ++pos_;
    // pos_ has already moved on, so the current character is at pos_ - 1. It is returned but not
    // consumed, as underflow requires.
    return traits_type::to_int_type(text_[pos_ - 1]);
  }

 private:
  std::string text_;
  std::size_t good_;
  std::size_t pos_ = 0;
};

TEST(ReadFirmwareHeader, ReadFailureIsAnIoErrorAndKeepsEarlierFields) {
  const std::string text = kImage2Text;
  TFailingBuf buf(text, text.find("class="));  // fails while reading line 3
  std::istream in(&buf);
  TBl3FileHeader header = kBefore;
  EXPECT_THROW(ReadFirmwareHeader(in, header), EInOutError);
  EXPECT_EQ(header, With(kBefore, [](TBl3FileHeader& h) {
              h.tarvo_bl = 2;
              h.tarvo_bl_ver = 1;
            }));
}

}  // namespace
}  // namespace firmware
