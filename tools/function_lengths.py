#!/usr/bin/env python3
"""Prints the longest function definitions of C++ sources, longest first.

Reads each file as clang-format-14 lays it out (the tree's .clang-format), so
that the count does not depend on how a file happens to be wrapped, blanks out
comments, string and character literals, and matches braces: a brace that
opens at namespace or class scope after a parameter list, with a space before
it, opens a function body; braces inside a body (lambdas, blocks) belong to
that function. A function's length is its lines from the first line of its
declarator to its closing brace.

  tools/function_lengths.py [--top N] [--max LINES] [--all] [DIR_OR_FILE...]

With no paths: the non-test .cpp files of the four libraries (app/, cmdline/,
fsutil/, common/). --all counts the test files too. --max exits 1 when a
function is longer than LINES.
"""
import argparse
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TYPE_SCOPE = re.compile(r"\b(class|struct|union|enum|namespace)\b")


def formatted(path):
    """The file's text as clang-format-14 would write it."""
    try:
        return subprocess.run(["clang-format-14", "--style=file", str(path)], cwd=ROOT, check=True,
                              capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return path.read_text()


def blanked(text):
    """`text` with comments and literals replaced by spaces, line breaks kept."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            # A preprocessor line (continuations aside) declares nothing.
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is no literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(path):
    """(lines, first line, name) of every function defined in `path`."""
    text = blanked(formatted(path))
    found = []
    # Each open brace: True for a function body, False for a namespace, class or other scope.
    stack = []
    header_start = 0
    body_start = None  # (line of the declarator, name)
    for i, c in enumerate(text):
        if c == "{":
            in_function = any(stack)
            is_function = False
            if not in_function:
                header = text[header_start:i]
                before_paren = header.split("(", 1)[0]
                is_function = ("(" in header and i > 0 and text[i - 1] == " " and
                               not TYPE_SCOPE.search(before_paren) and "=" not in before_paren)
                if is_function:
                    offset = len(header) - len(header.lstrip())
                    start = header_start + offset
                    # Past access labels such as "public:".
                    label = re.match(r"(?:(?:public|private|protected)\s*:\s*)+", text[start:i])
                    if label:
                        start += label.end()
                    names = re.findall(r"([~\w:]+)\s*\(", before_paren + "(")
                    body_start = (text.count("\n", 0, start) + 1, names[-1] if names else "?")
            stack.append(is_function)
            if not in_function:
                header_start = i + 1
        elif c == "}":
            was_function = stack.pop() if stack else False
            if was_function and not any(stack):
                first, name = body_start
                last = text.count("\n", 0, i) + 1
                found.append((last - first + 1, first, name))
            if not any(stack):
                header_start = i + 1
        elif c == ";" and not any(stack):
            header_start = i + 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="*")
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("--max", type=int)
    parser.add_argument("--all", action="store_true")
    args = parser.parse_args()
    paths = [pathlib.Path(p) for p in args.paths] or [ROOT / name for name in ("app", "cmdline", "fsutil", "common")]
    files = []
    for path in paths:
        files += sorted(path.rglob("*.cpp")) if path.is_dir() else [path]
    if not args.all:
        files = [f for f in files if not f.name.endswith("_test.cpp")]
    rows = []
    for file in files:
        shown = file.resolve().relative_to(ROOT) if file.resolve().is_relative_to(ROOT) else file
        rows += [(lines, f"{shown}:{first}", name) for lines, first, name in functions(file)]
    rows.sort(key=lambda row: (-row[0], row[1]))
    for lines, where, name in rows[:args.top]:
        print(f"{lines:5d}  {where}  {name}")
    if args.max is not None and rows and rows[0][0] > args.max:
        print(f"longest function: {rows[0][0]} lines, more than {args.max}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
