/*
 * Turns 16-bit codes into names by a linear search of three constant tables. One lookup serves
 * both uses: the name functions copy its result into a string, and the validators check whether it
 * found a row, so adding a row both names a code and makes it valid.
 */
#include "firmware/names.h"

#include <array>
#include <string_view>

namespace firmware {
namespace {

struct TNameRow {
  uint16_t code;
  std::string_view name;
};

// The size must match the rows. A count too large leaves a zeroed row at the end, and code 0 would
// then yield an empty name here instead of "?".
constexpr std::array<TNameRow, 26> kDeviceClasses{{
    {26000, "Prototype"},   {26113, "TARVO-K1B"},   {26114, "TARVO-K3"},    {26115, "TARVO-K2A"},
    {26116, "TARVO-K2B"},   {26117, "TARVO-K4"},    {26118, "TARVO-K5"},    {26119, "TARVO-K6"},
    {26120, "TARVO-K7BS"},  {26121, "TARVO-K7SM"},  {26122, "SD CARD"},     {26123, "TARVO-K8"},
    {26124, "TARVO-K9"},    {26126, "TARVO-K10"},   {26127, "TARVO-K11"},   {26128, "TARVO-K12BS"},
    {26129, "TARVO-K13BS"}, {26130, "TARVO-K13SM"}, {26131, "TARVO-K12SM"}, {26132, "TARVO-K13CS"},
    {26133, "TARVO-K14"},   {26134, "TARVO-K15"},   {26135, "TARVO-K1WD"},  {51200, "BL"},
    {51201, "BL2"},         {51202, "BL3"},
}};

// Codes need not be contiguous, as the last row shows; the search compares each one and never uses
// a code as an index.
constexpr std::array<TNameRow, 17> kPlatforms{{
    {0, "F1612 A"},  {1, "F1612 B"},   {2, "F2617 B"},   {3, "F1611 SD"},  {4, "F1611 B"},
    {5, "F1610 B"},  {6, "F1611 C"},   {7, "F2617 C"},   {8, "F5528 A"},   {9, "F1611 D"},
    {10, "F2274 A"}, {11, "F5340 SD"}, {12, "F5328 A"},  {13, "F5419 A"},  {14, "F5438 A"},
    {15, "F5438 WD"}, {65534, "F1611 C-SP"},
}};

constexpr std::array<TNameRow, 22> kPrints{{
    {0, "A0"},   {1, "A1"},           {2, "A2"},           {3, "B3"},
    {4, "C1"},   {5, "A3"},           {6, "A5"},           {7, "C2"},
    {8, "D1"},   {9, "C3"},           {10, "A6/A7/A8"},    {11, "N1/2 Display"},
    {12, "A7/A8 (TARVO-K8)"},         {13, "PM0"},         {14, "N1/2 DAC"},
    {15, "PB0"}, {16, "E3"},          {17, "B5"},          {18, "A9"},
    {19, "A10"}, {20, "C5"},          {21, "C6"},
}};

// Doubles as the "not found" mark, so no table row may bear this text, or its code would count as
// unnamed.
constexpr std::string_view kUnnamed = "?";

template <std::size_t N>
constexpr std::string_view Find(const std::array<TNameRow, N>& table, uint16_t code) {
  for (const TNameRow& row : table) {
    if (row.code == code) return row.name;
  }
  return kUnnamed;
}

}  // namespace

std::string DeviceClassName(uint16_t code) { return std::string(Find(kDeviceClasses, code)); }
std::string PlatformName(uint16_t code) { return std::string(Find(kPlatforms, code)); }
std::string PrintName(uint16_t code) { return std::string(Find(kPrints, code)); }

uint16_t ValidPlatform(uint16_t code) {
  // The comparison is by text. For example 15 has a row and comes back as 15, while 16 has none
  // and becomes 0xFFFF.
  return Find(kPlatforms, code) != kUnnamed ? code : kNoneCode;
}

uint16_t ValidPrint(uint16_t code) { return Find(kPrints, code) != kUnnamed ? code : kNoneCode; }

}  // namespace firmware
