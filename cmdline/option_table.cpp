/*
 * Lists the visible named options of a CLI11 program as tab-separated lines and hooks that list to
 * a hidden flag. The table is built when the flag's callback runs, so options added after the flag
 * are listed too.
 */
#include "cmdline/option_table.h"

namespace cmdline {

std::string OptionTable(const CLI::App& app) {
  std::string table;
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_group().empty()) continue;  // hidden, like --option-table itself
    std::string names;
    for (const std::string& s : opt->get_snames()) names += (names.empty() ? "-" : " -") + s;
    for (const std::string& l : opt->get_lnames()) names += (names.empty() ? "--" : " --") + l;
    if (names.empty()) continue;  // a positional argument
    table += names + "\t" + (opt->get_type_size() != 0 ? opt->get_type_name() : std::string()) + "\n";
  }
  return table;
}

void AddOptionTableFlag(CLI::App& app, std::ostream& out) {
  // The callback holds both arguments by reference, so they must outlive parsing.
  app.add_flag_callback(
         "--option-table",
         [&app, &out] {
           out << OptionTable(app);
           throw CLI::Success();
         },
         "print the option table for shell completion and exit")
      ->group("");
}

}  // namespace cmdline
