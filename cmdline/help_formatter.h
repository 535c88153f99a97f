#pragma once
// --help that fits the terminal: descriptions, the text before the options
// and the footer are filled to the width of the terminal that shows them.
#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdio>
#include <string>

namespace cmdline {

// Width for a non-terminal (a pipe, a file, a manual page generator).
inline constexpr std::size_t kDefaultHelpWidth = 80;
// Below this a terminal's width is not believed (a mis-set COLUMNS, a tiny pane).
inline constexpr std::size_t kMinHelpWidth = 40;

// The width --help fills on `stream`: its terminal's columns, or 80.
std::size_t HelpWidth(std::FILE* stream);

// `text` filled to `width` columns: a word that does not fit moves to the
// next line. A line break in `text` stays; a word longer than a line is cut
// (after a slash where one fits).
std::string FillText(const std::string& text, std::size_t width);

class TFillingFormatter : public CLI::Formatter {
 public:
  // `nameColumn` is the room for the option names (CLI11's column width);
  // narrower on a narrow terminal so the descriptions keep half the line.
  TFillingFormatter(std::size_t width, std::size_t nameColumn);

  std::string make_description(const CLI::App* app) const override;
  std::string make_footer(const CLI::App* app) const override;
  std::string make_option(const CLI::Option* opt, bool isPositional) const override;

 protected:
  std::size_t width_;
};

}  // namespace cmdline
