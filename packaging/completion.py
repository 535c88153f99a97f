"""Shell completion for a program, made from its own option table
(`PROGRAM --option-table`: one line per option, its names, a tab and the name
of its value, empty for a flag). The build runs this after linking the
program, so an option added to the program is completed without an edit here.

Usage: completion.py PROGRAM TABLE BASH_OUT ZSH_OUT

Values: PORT completes the ports `sdcard-update --list-ports` lists and file
names; FILE and PATH complete file names; an optional value ("[N]") and any
other value complete nothing."""
import re
import sys

PORT_KINDS = {"PORT"}
FILE_KINDS = {"FILE", "PATH"}


def read_table(path):
    options = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            names, _, value = line.partition("\t")
            names = names.split()
            if not names or not all(re.fullmatch(r"--?[A-Za-z0-9][A-Za-z0-9-]*", n) for n in names):
                sys.exit(f"completion.py: {path}: not an option line: {line!r}")
            options.append((names, value))
    if not options:
        sys.exit(f"completion.py: {path}: no options (does the program print its table?)")
    return options


def kind(value):
    if not value or value.startswith("["):
        return "none"  # a flag, or a value that may be left out
    if value in PORT_KINDS:
        return "port"
    if value in FILE_KINDS:
        return "file"
    return "value"


def bash(program, options):
    func = "_" + re.sub(r"[^A-Za-z0-9]", "_", program)
    words = " ".join(n for names, _ in options for n in names)
    cases = {"port": [], "file": [], "value": []}
    for names, value in options:
        if kind(value) in cases:
            cases[kind(value)] += names
    lines = [
        f"# bash completion for {program}; made from `{program} --option-table` by the build.",
        f"{func}() {{",
        '    local cur=${COMP_WORDS[COMP_CWORD]} prev=""',
        '    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}',
        '    case $prev in',
    ]
    if cases["port"]:
        lines += [
            f'        {"|".join(cases["port"])})',
            '            # The ports the program itself lists (first column), then file names.',
            '            local line',
            '            COMPREPLY=()',
            '            while IFS= read -r line; do',
            '                [[ ${line%%  *} == "$cur"* ]] && COMPREPLY+=("${line%%  *}")',
            '            done < <(sdcard-update --list-ports 2>/dev/null)',
            '            compopt -o filenames 2>/dev/null',
            '            mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")',
            '            return ;;',
        ]
    if cases["file"]:
        lines += [
            f'        {"|".join(cases["file"])})',
            '            compopt -o filenames 2>/dev/null',
            '            mapfile -t COMPREPLY < <(compgen -f -- "$cur")',
            '            return ;;',
        ]
    if cases["value"]:
        lines += [
            f'        {"|".join(cases["value"])})',
            '            COMPREPLY=()',
            '            return ;;',
        ]
    lines += [
        '    esac',
        f"    COMPREPLY=($(compgen -W '{words}' -- \"$cur\"))",
        "}",
        f"complete -F {func} {program}",
        "",
    ]
    return "\n".join(lines)


def zsh(program, options):
    func = "_" + re.sub(r"[^A-Za-z0-9]", "_", program)
    actions = {"port": f"{func}_ports", "file": "_files", "value": " "}
    specs = []
    for names, value in options:
        k = kind(value)
        for n in names:
            if k == "none" and value:  # an optional value
                specs.append(f"'*{n}::{value.strip('[]')}: '")
            elif k == "none":
                specs.append(f"'*{n}'")
            else:
                specs.append(f"'*{n}:{value}:{actions[k]}'")
    lines = [f"#compdef {program}",
             f"# zsh completion for {program}; made from `{program} --option-table` by the build."]
    if any(kind(v) == "port" for _, v in options):
        lines += [
            f"{func}_ports() {{",
            "  # The ports the program itself lists (first column), then file names.",
            "  local -a ports",
            '  ports=(${${(f)"$(sdcard-update --list-ports 2>/dev/null)"}%%  *})',
            "  compadd -a ports",
            "  _files",
            "}",
        ]
    lines.append("_arguments -s \\")
    lines += [f"  {s} \\" for s in specs[:-1]] + [f"  {specs[-1]}", ""]
    return "\n".join(lines)


def main():
    program, table, bash_out, zsh_out = sys.argv[1:5]
    options = read_table(table)
    with open(bash_out, "w") as f:
        f.write(bash(program, options))
    with open(zsh_out, "w") as f:
        f.write(zsh(program, options))


if __name__ == "__main__":
    main()
