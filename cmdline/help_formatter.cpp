#include "cmdline/help_formatter.h"

#include <algorithm>
#include <sstream>

#include "engine/terminal.h"

namespace cmdline {

std::size_t HelpWidth(std::FILE* stream) {
  if (!engine::IsTerminal(stream)) return kDefaultHelpWidth;
  const std::size_t columns = engine::TerminalColumns(stream);
  return columns == 0 ? kDefaultHelpWidth : std::max(columns, kMinHelpWidth);
}

std::string FillText(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t column = 0;  // of the line being filled; 0: nothing on it yet
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      out += '\n';
      column = 0;
      ++i;
      continue;
    }
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(text.find_first_of(" \n", i), text.size());
    std::size_t length = end - i;
    if (column > 0 && column + 1 + length > width) {
      out += '\n';
      column = 0;
    }
    if (column > 0) {
      out += ' ';
      ++column;
    }
    // A word longer than a whole line (a path) is cut, after a slash where
    // one fits.
    if (column == 0 && length > width && width > 0) {
      const std::size_t slash = text.rfind('/', i + width - 1);
      length = slash != std::string::npos && slash > i ? slash + 1 - i : width;
      out.append(text, i, length);
      out += '\n';
      i += length;
      continue;
    }
    out.append(text, i, length);
    column += length;
    i = end;
  }
  return out;
}

TFillingFormatter::TFillingFormatter(std::size_t width, std::size_t nameColumn) : width_(width) {
  column_width(std::min(nameColumn, width / 2));
}

std::string TFillingFormatter::make_description(const CLI::App* app) const {
  return FillText(CLI::Formatter::make_description(app), width_);
}

std::string TFillingFormatter::make_footer(const CLI::App* app) const {
  return FillText(CLI::Formatter::make_footer(app), width_);
}

std::string TFillingFormatter::make_option(const CLI::Option* opt, bool isPositional) const {
  // The description starts at the name column on its first line too (CLI11
  // moves it to a line of its own after a long name).
  // A line break in a description was a hand-made wrap for one width: it
  // is filled like a space.
  const std::size_t column = get_column_width();
  std::string description = make_option_desc(opt);
  std::replace(description.begin(), description.end(), '\n', ' ');
  description = FillText(description, width_ - column);
  std::stringstream out;
  CLI::detail::format_help(out, make_option_name(opt, isPositional) + make_option_opts(opt), description, column);
  return out.str();
}

}  // namespace cmdline
