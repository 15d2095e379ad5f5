#!/usr/bin/env python3
"""A program's --help, --version, manual page and bash completion tell the same story.

Runs the real program: --version must print "<name> <version>"; every command and option its
--help prints must be an item of the manual page (a command under COMMANDS, a command's
options in the subsection "Options of <command>" or among the options before the command,
every exit status of its "Exit status:" line under EXIT STATUS);
with --completion, bash (with bash-completion loaded) must offer every command after the
program's name, the options before a command after "-", and each command's options after it.
"""

import argparse
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


class Usage:
    """What --help says: the commands with the options of their synopsis, and every option."""

    def __init__(self, program, text):
        self.commands = {}  # command -> options of its synopsis
        self.global_options = set()  # options named in a synopsis before any command
        self.options = set(OPTION.findall(text))
        # "Exit status: 0 completed, 1 error, ..." up to the end of its paragraph.
        found = re.search(r"Exit status:(.*?)(?:\n\s*\n|\Z)", text, re.S)
        self.exit_statuses = set()
        if found:
            self.exit_statuses = set(re.findall(r"(?<![\w-])(\d+) ", found.group(1)))
        name = os.path.basename(program)
        synopsis = None
        for line in text.splitlines():
            if re.match(r"\s*" + re.escape(name) + r"\b", line):
                synopsis = None
                words = re.sub(r"\[[^]]*\]", " ", line.split(name, 1)[1]).split()
                command = next((w for w in words if not w.startswith("-") and w.islower()), None)
                before, after = line, ""
                if command:
                    before, after = line.split(" " + command, 1)
                    synopsis = self.commands.setdefault(command, set())
                    synopsis.update(OPTION.findall(after))
                self.global_options.update(OPTION.findall(before))
            elif synopsis is not None and line.startswith(" ") and line.strip().startswith("["):
                synopsis.update(OPTION.findall(line))
            else:
                synopsis = None


def roff_text(line):
    line = re.sub(r"\\f[BIRP]|\\f\(..|\\&", "", line)
    line = line.replace("\\-", "-").replace('"', "")
    return re.sub(r"^\.(B|I|BR|RB|BI|IB|IR|RI|SS|SH)\s+", "", line)


class ManPage:
    """The items (.TP headings) of a manual page, grouped by section and subsection."""

    def __init__(self, path):
        self.items = {}  # "SECTION/Subsection" -> list of item headings
        section = subsection = ""
        lines = open(path, encoding="utf-8").read().splitlines()
        for i, line in enumerate(lines):
            if line.startswith(".SH"):
                section, subsection = roff_text(line).strip(), ""
            elif line.startswith(".SS"):
                subsection = roff_text(line).strip()
            elif line.startswith(".TP") and i + 1 < len(lines):
                key = section + "/" + subsection
                self.items.setdefault(key, []).append(roff_text(lines[i + 1]))

    def options(self, where=lambda key: True):
        found = set()
        for key, headings in self.items.items():
            if where(key):
                for heading in headings:
                    found.update(OPTION.findall(heading))
        return found

    def words(self, key):
        return {w for heading in self.items.get(key, []) for w in heading.split()}


def complete(completion, program, words):
    """The words bash offers for the command line `words` (the last one being completed)."""
    script = (
        f'source "{BASH_COMPLETION}" && source "$1" && shift && '
        'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; '
        f'"$(complete -p {program} | sed -E "s/.*-F ([^ ]+).*/\\1/")" '
        f'{program} "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"; '
        'printf "%s\\n" "${COMPREPLY[@]}"'
    )
    result = subprocess.run(
        ["bash", "-c", script, "bash", completion] + words,
        capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"bash completion of {words} failed: {result.stderr}")
    return set(result.stdout.split())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--man", required=True)
    parser.add_argument("--completion")
    args = parser.parse_args()
    name = os.path.basename(args.program)
    problems = []

    def run(option):
        result = subprocess.run([args.program, option], capture_output=True, text=True,
                                check=False, stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            problems.append(f"{name} {option} ended with {result.returncode}: {result.stderr}")
        return result.stdout

    version = run("--version").strip()
    if version != f"{name} {args.version}":
        problems.append(f"{name} --version printed {version!r}, not {name + ' ' + args.version!r}")

    usage = Usage(args.program, run("--help"))
    if not usage.options:
        problems.append(f"{name} --help names no option")
    man = ManPage(args.man)

    for option in sorted(usage.options - man.options()):
        problems.append(f"{option} is no item of {args.man}")
    for status in sorted(usage.exit_statuses - man.words("EXIT STATUS/")):
        problems.append(f"exit status {status} is no item under EXIT STATUS in {args.man}")
    for command, options in sorted(usage.commands.items()):
        if command not in man.words("COMMANDS/"):
            problems.append(f"command {command} is no item under COMMANDS in {args.man}")
        placed = man.options(lambda key, c=command: key.endswith(" " + c)) | man.options(
            lambda key: "before the command" in key)
        for option in sorted(options - placed):
            problems.append(f"{option} of {command} is not under \"Options of {command}\" "
                            f"in {args.man}")

    if args.completion:
        offered_anywhere = set()
        offered = complete(args.completion, name, [name, ""])
        for command in sorted(set(usage.commands) - offered):
            problems.append(f"the completion does not offer the command {command}")
        offered = complete(args.completion, name, [name, "-"])
        offered_anywhere |= offered
        for option in sorted(usage.global_options - offered):
            problems.append(f"the completion does not offer {option} before a command")
        for command, options in sorted(usage.commands.items()):
            offered = complete(args.completion, name, [name, command, "-"])
            offered_anywhere |= offered
            for option in sorted(options - offered):
                problems.append(f"the completion does not offer {option} after {command}")
        for option in sorted(usage.options - offered_anywhere):
            problems.append(f"the completion never offers {option}")

    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
