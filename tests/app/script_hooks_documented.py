#!/usr/bin/env python3
"""Every hook for scripts and tests that the window program reads is in its
--help and in its man page, under the heading "for scripts and tests".

    script_hooks_documented.py PROGRAM HOOKS_SOURCE MAN_PAGE_SOURCE
"""
import os
import re
import subprocess
import sys
import tempfile


def section(text, heading, end):
    at = text.lower().find(heading.lower())
    if at < 0:
        return ""
    rest = text[at:]
    stop = re.search(end, rest[len(heading):])
    return rest[:len(heading) + stop.start()] if stop else rest


def main():
    program, hooks_source, man_source = sys.argv[1:4]
    with open(hooks_source) as f:
        hooks = sorted(set(re.findall(r'args\[i\] == "(--[a-z-]+)"', f.read())))
    if not hooks:
        print(f"FAIL  no hooks found in {hooks_source}")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_RUNTIME_DIR=tmp, XDG_STATE_HOME=os.path.join(tmp, "state"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), HOME=tmp)
        env.pop("DISPLAY", None)
        run = subprocess.run([program, "--help"], env=env, capture_output=True, text=True, timeout=20)
    with open(man_source) as f:
        man = f.read()
    places = {
        "--help": section(run.stdout, "For scripts and tests", r"\n\n"),
        "the man page": section(man, "## For scripts and tests", r"\n#"),
    }
    failed = 0
    for where, text in places.items():
        missing = [h for h in hooks if not re.search(re.escape(h) + r"(?![a-z-])", text)]
        if not text or missing:
            failed += 1
            print(f"FAIL  {where}: hooks not under 'for scripts and tests': {missing or hooks}")
        else:
            print(f"ok    {where} documents {', '.join(hooks)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
