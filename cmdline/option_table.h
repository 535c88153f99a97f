#pragma once
// The option table of a program, printed by its hidden --option-table: the
// build makes the shell completion from it, so the completion knows every
// option the program has, whoever added it.
#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

namespace cmdline {

// One line per visible option: its names, a tab, and the name of its value
// ("PORT", "FILE", "N"; empty for a flag). "-p --port\tPORT".
std::string OptionTable(const CLI::App& app);

// Adds the hidden flag --option-table: prints OptionTable(app) to `out` and
// ends parsing with CLI::Success (exit status 0).
void AddOptionTableFlag(CLI::App& app, std::ostream& out);

}  // namespace cmdline
