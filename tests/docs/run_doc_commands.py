#!/usr/bin/env python3
"""Runs the commands a documentation page shows and checks the output shown under them.

It also checks that the page's links lead to files and headings that exist.

A fenced ```console block holds `$ command` lines (a trailing backslash continues one), each
followed by what it prints, standard output and error together. Every shown line must come out,
in that order; other lines may come between. In a shown line, a time stamp and a virtual chip's
port path match any, and … matches any text. A command must end with status 0 unless the page
prints its status ($?).

Each page runs in a scratch folder holding a copy of examples/ and a link build/ to the build,
with the build first on PATH, so `sondel` and `build/sondel` both work and nothing is written
into the checkout.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIME = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}")
SIM_PORT = re.compile(r"/tmp/sondel-chip-\d+-\d+")
COMMAND_TIMEOUT_S = 540  # below the test's own time-out, for sanitizer builds on a busy machine


def mask(line):
    return SIM_PORT.sub("<port>", TIME.sub("<time>", line.rstrip()))


def pattern(shown):
    return re.compile(".*".join(re.escape(part) for part in mask(shown).split("…")))


def console_blocks(text):
    """(command, shown lines) pairs of every console block, in page order."""
    examples, in_block, command, shown, continuing = [], False, None, [], False

    def flush():
        if command is not None:
            examples.append((command, shown))

    for line in text.splitlines():
        if not in_block:
            in_block = line.strip() == "```console"
        elif line.strip() == "```":
            flush()
            in_block, command, shown = False, None, []
        elif continuing:
            command += "\n" + line
            continuing = line.endswith("\\")
        elif line.startswith("$ "):
            flush()
            command, shown, continuing = line[2:], [], line.endswith("\\")
        elif command is not None:
            shown.append(line)
    return examples


LINK = re.compile(r"\]\(([^)#\s]*)(?:#([^)\s]+))?\)")


def anchor(heading):
    """The anchor a heading gets on the usual Markdown hosts."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def broken_links(page, text):
    """Links to files that do not exist, or to headings a page does not have."""
    problems = []
    for target, fragment in LINK.findall(text):
        if re.match(r"[a-z]+:", target):
            continue  # another site
        path = os.path.normpath(os.path.join(os.path.dirname(page), target)) if target else page
        if not os.path.exists(path):
            problems.append(f"link to a missing file: {target}")
        elif fragment:
            with open(path, encoding="utf-8") as f:
                anchors = {anchor(line.lstrip("#")) for line in f if line.startswith("#")}
            if fragment not in anchors:
                problems.append(f"link to a missing heading: {target}#{fragment}")
    return problems


def check(command, shown, folder, env):
    run = subprocess.run(["bash", "-c", command], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=COMMAND_TIMEOUT_S)
    output = [mask(line) for line in run.stdout.decode("utf-8", "replace").splitlines()]
    problems = []
    if run.returncode != 0 and "$?" not in command:
        problems.append(f"exit status {run.returncode}")
    position = 0
    for line in shown:
        if not line.strip():
            continue
        want = pattern(line)
        found = next((i for i in range(position, len(output)) if want.fullmatch(output[i])), None)
        if found is None:
            problems.append(f"missing (or out of order): {line}")
            break
        position = found + 1
    if problems:
        return [f"$ {command}"] + ["  " + p for p in problems] + ["  output was:"] + ["    " + o for o in output]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="folder of the built sondel")
    parser.add_argument("--examples", required=True, help="the examples folder")
    parser.add_argument("page")
    args = parser.parse_args()
    with open(args.page, encoding="utf-8") as f:
        text = f.read()
    examples = console_blocks(text)
    env = {k: v for k, v in os.environ.items() if not k.startswith("SONDEL_")}
    env["PATH"] = os.path.abspath(args.build) + os.pathsep + env.get("PATH", "")
    failures = broken_links(args.page, text)
    with tempfile.TemporaryDirectory(prefix="sondel-docs-") as folder:
        os.symlink(os.path.abspath(args.build), os.path.join(folder, "build"))
        shutil.copytree(args.examples, os.path.join(folder, "examples"))
        env["TMPDIR"] = folder  # what a page's mktemp makes goes with the scratch folder
        for command, shown in examples:
            failures += check(command, shown, folder, env)
    print(f"{args.page}: {len(examples)} commands run")
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
