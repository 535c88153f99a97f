"""The shell completion the build made from the programs' option tables
offers exactly the options their --help lists (so neither can drift from the
other), completes values where they are ports or files and nothing where
they are numbers, and, for zsh, parses and names every option too.
Usage: completion.py BIN_DIR COMPLETION_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from simtools import Sim, fail  # noqa: E402

bin_dir, completion_dir = sys.argv[1:3]
tmp = tempfile.mkdtemp()
runtime = os.path.join(tmp, "runtime")
os.makedirs(runtime, mode=0o700)
env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_STATE_HOME=os.path.join(tmp, "state"),
           XDG_CONFIG_HOME=os.path.join(tmp, "config"), HOME=os.path.join(tmp, "home"),
           PATH=bin_dir + os.pathsep + os.environ["PATH"])
os.environ.update(env)
OPTION = re.compile(r"(?<![\w-])--?[A-Za-z0-9][A-Za-z0-9-]*")


def help_options(program):
    """Every option name on the option lines of --help."""
    out = subprocess.run([program, "--help"], capture_output=True, text=True, env=env, timeout=20).stdout
    names = set()
    for line in out.splitlines():
        if re.match(r"^  +-", line):
            names.update(OPTION.findall(line.strip().split("  ")[0]))
    if len(names) < 5:
        fail(f"{program} --help lists only {names}", None, out)
    return names


def complete(program, words, cwd=tmp):
    """What bash offers for the last of `words` (the program first)."""
    script = os.path.join(completion_dir, program)
    func = "_" + re.sub(r"[^A-Za-z0-9]", "_", program)
    quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)
    code = (f"source '{script}'; COMP_WORDS=({quoted}); COMP_CWORD={len(words) - 1}; {func}; "
            'printf "%s\\n" "${COMPREPLY[@]}"')
    p = subprocess.run(["bash", "-c", code], capture_output=True, text=True, env=env, cwd=cwd, timeout=30)
    if p.returncode != 0 or p.stderr:
        fail(f"bash completion of {' '.join(words)!r}: status {p.returncode}", None, p.stderr)
    return [l for l in p.stdout.splitlines() if l]


for program in ("sdcard-update", "tarvo-sim"):
    listed = help_options(program)
    offered = complete(program, [program, ""])
    if set(offered) != listed or len(offered) != len(set(offered)):
        fail(f"{program}: completion offers {sorted(offered)}, --help lists {sorted(listed)}")
    long_only = complete(program, [program, "--"])
    if set(long_only) != {o for o in listed if o.startswith("--")}:
        fail(f"{program}: '--' completes to {long_only}")
    if shutil.which("zsh"):
        zsh_file = os.path.join(completion_dir, "_" + program)
        p = subprocess.run(["zsh", "-n", zsh_file], capture_output=True, text=True, timeout=30)
        if p.returncode != 0:
            fail(f"zsh completion of {program} does not parse", None, p.stderr)
        with open(zsh_file) as f:
            specs = set(re.findall(r"'\*(--?[A-Za-z0-9][A-Za-z0-9-]*)", f.read()))
        if specs != listed:
            fail(f"{program}: zsh completion names {sorted(specs)}, --help lists {sorted(listed)}")
    print(f"{program}: bash{' and zsh' if shutil.which('zsh') else ''} completion offer the "
          f"{len(listed)} options of --help")

# Values: a port is one that --list-ports lists or a file; a file is a file;
# a number gets no completion (and never the options).
with open(os.path.join(tmp, "image.hex"), "w"):
    pass
sim = Sim(bin_dir, tmp)
try:
    for words, expected in ((["sdcard-update", "-p", ""], sim.link), (["sdcard-update", "--port", ""], sim.link),
                            (["sdcard-update", "-f", "im"], "image.hex"),
                            (["tarvo-sim", "--flash-out", "im"], "image.hex")):
        offered = complete(words[0], words)
        if expected not in offered:
            fail(f"{' '.join(words)!r} offers {offered}, not {expected}")
    for words in (["sdcard-update", "--max-restarts", ""], ["tarvo-sim", "--count", ""]):
        offered = complete(words[0], words)
        if offered:
            fail(f"{' '.join(words)!r} offers {offered}, expected nothing")
finally:
    sim.stop()
    shutil.rmtree(tmp, ignore_errors=True)
print("values: ports from --list-ports, file names, nothing for numbers")
