#!/usr/bin/env python3
"""The README's "Try it" session, end to end: its script lines, taken from
README.md as they stand, are typed into scripts/try.sh (which makes the
sample books, starts the fake bookstore and runs `Tamso --drive`) on the
test clock, and the transcript is compared with a golden file.

    try_it.py --binary TAMSO --scratch FOLDER [--golden FILE]

Every line must play (no "! " line), the session must end by itself, and
the transcript must match the golden file; the temporary files' names
"~qd<hex>.tmp" are compared as "~qd#.tmp" and the bookstore's address as
{bookstore}. TAMSO_UPDATE_GOLDEN=1 rewrites the golden file.

The session must leave nothing outside its scratch folder: it runs with a
home and a temporary folder of its own (FOLDER/outside), without
XDG_RUNTIME_DIR and the XDG folder settings (so whatever would go to the
user's folders goes there) and without PYTHONDONTWRITEBYTECODE, and both
must stay empty; no "__pycache__" may appear in the source tree.
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def readme_session(path):
    """The indented code block of the "Try it" section that opens a book:
    the lines a newcomer types, comments included."""
    lines = open(path, encoding="utf-8").read().split("\n")
    start = lines.index("## Try it")
    blocks, block = [], []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("    "):
            block.append(line[4:])
        elif line.strip() == "" and block:
            block.append("")
        elif block:
            blocks.append(block)
            block = []
    if block:
        blocks.append(block)
    sessions = [b for b in blocks if any("MN_READ" in line for line in b)]
    if len(sessions) != 1:
        raise SystemExit("README.md: expected one session block under \"## Try it\", found %d" % len(sessions))
    return [line for line in sessions[0]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--golden", default=os.path.join(ROOT, "tests", "scripts", "data", "try-it.golden"))
    args = parser.parse_args()

    session = readme_session(os.path.join(ROOT, "README.md"))
    shutil.rmtree(args.scratch, ignore_errors=True)
    os.makedirs(args.scratch)
    outside = os.path.join(args.scratch, "outside")
    home, tmp = os.path.join(outside, "home"), os.path.join(outside, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    env = dict(os.environ, TAMSO_BINARY=args.binary, TAMSO_TRY_DIR=args.scratch, LANG="C", HOME=home, TMPDIR=tmp)
    for name in ("LC_ALL", "LC_MESSAGES", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                 "XDG_STATE_HOME", "PYTHONDONTWRITEBYTECODE"):
        env.pop(name, None)
    caches = [os.path.join(ROOT, "scripts", "__pycache__"),
              os.path.join(ROOT, "tests", "support", "bookstore", "__pycache__")]
    fresh = [cache for cache in caches if not os.path.exists(cache)]
    # The timeout only guards against a hang: the session plays on the test
    # clock, line by line as the program waits.
    run = subprocess.run([os.path.join(ROOT, "scripts", "try.sh"), "--test-clock"], input="\n".join(session) + "\n",
                         capture_output=True, text=True, env=env, timeout=600)
    transcript = run.stdout
    port = open(os.path.join(args.scratch, "bookstore", "bookstore.port")).read().strip()
    transcript = transcript.replace("https://127.0.0.1:%s" % port, "{bookstore}")
    transcript = re.sub(r"~qd[0-9A-F]+\.tmp", "~qd#.tmp", transcript)
    transcript = transcript.replace(os.path.realpath(args.scratch), "{scratch}")

    failures = []
    if run.returncode != 0:
        failures.append("scripts/try.sh ended with %d:\n%s" % (run.returncode, run.stderr))
    failures += ["a README line did not play: " + line for line in transcript.split("\n") if line.startswith("! ")]
    # The two samples are on the bookshelf, one stored copy each.
    shelf = os.path.join(args.scratch, "documents", "Tamso", "Bookshelf")
    stored = sorted(n for n in os.listdir(shelf) if n.endswith((".tmb", ".epub")) and "_" not in n) \
        if os.path.isdir(shelf) else []
    if stored != ["0F8FAD5B-D9CB-469F-A165-70867728950E.tmb", "sample.epub"]:
        failures.append("the bookshelf holds %s" % stored)
    # Nothing outside the scratch folder.
    left = sorted(os.path.relpath(os.path.join(folder, name), outside)
                  for top in (home, tmp) for folder, dirs, files in os.walk(top) for name in dirs + files)
    if left:
        failures.append("the session left these in the home and temporary folders: %s" % left)
    failures += ["the session wrote %s into the source tree" % cache for cache in fresh if os.path.exists(cache)]
    if os.environ.get("TAMSO_UPDATE_GOLDEN") == "1":
        with open(args.golden, "w", encoding="utf-8") as f:
            f.write(transcript)
    elif not os.path.exists(args.golden):
        failures.append("no golden file %s (TAMSO_UPDATE_GOLDEN=1 writes it); the transcript:\n%s" % (args.golden, transcript))
    else:
        golden = open(args.golden, encoding="utf-8").read()
        if golden != transcript:
            diff = difflib.unified_diff(golden.splitlines(True), transcript.splitlines(True), args.golden, "transcript")
            failures.append("the transcript differs (TAMSO_UPDATE_GOLDEN=1 rewrites it):\n" + "".join(diff))
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
