#!/usr/bin/env python3
"""Writes the page's list of operation names from the back end's operation table.

    operation_names.py [ROOT]          writes web/src/foundation/bridge/operationNames.generated.ts
    operation_names.py [ROOT] --check  fails when the committed file differs from a fresh one

The table src/ops/operations.def holds one TOLVIX_OPERATION or TOLVIX_STEP_OPERATION row per line; any
other line must be blank, a // comment or an #undef, so that this reader and the compiler see the same rows.
"""
import difflib
import pathlib
import re
import sys
import tempfile

TABLE = pathlib.Path("src/ops/operations.def")
OUTPUT = pathlib.Path("web/src/foundation/bridge/operationNames.generated.ts")
ROW = re.compile(r"TOLVIX_(STEP_)?OPERATION\((.*)\)")
NAME = re.compile(r"[a-z][a-z0-9_]*")
ARGUMENT = re.compile(r'\s*("(?:[^"\\]|\\.)*"|[^,"\s]+)\s*(?:,|$)')


def arguments(text):
    out, at = [], 0
    while at < len(text):
        match = ARGUMENT.match(text, at)
        if not match:
            return None
        out.append(match.group(1))
        at = match.end()
    return out


def read_names(table):
    names, problems = [], []
    for number, line in enumerate(table.read_text(encoding="utf-8").splitlines(), start=1):
        line = line.strip()
        if not line or line.startswith("//") or line.startswith("#undef "):
            continue
        where = f"{table}:{number}"
        row = ROW.fullmatch(line)
        if not row:
            problems.append(f"{where}: not a row of the table")
            continue
        args = arguments(row.group(2))
        arity = 7 if row.group(1) else 4
        if args is None or len(args) != arity:
            problems.append(f"{where}: a row of {arity} columns expected")
            continue
        if not NAME.fullmatch(args[0]):
            problems.append(f"{where}: {args[0]!r} is no operation name")
        elif args[0] in names:
            problems.append(f"{where}: {args[0]} has two rows")
        else:
            names.append(args[0])
    return names, problems


def render(names):
    lines = [
        "// Written by tools/operation_names.py from src/ops/operations.def; run it after changing that table.",
        "export type OperationName =",
    ]
    lines += [f"  | '{name}'" for name in names]
    lines[-1] += ";"
    return "\n".join(lines) + "\n"


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    root = pathlib.Path(rest[0]) if rest else pathlib.Path(__file__).resolve().parent.parent
    names, problems = read_names(root / TABLE)
    if not names and not problems:
        problems.append(f"{root / TABLE}: no rows")
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    target = root / OUTPUT
    if not check:
        target.write_text(render(names), encoding="utf-8")
        return 0
    with tempfile.TemporaryDirectory() as scratch:
        fresh = pathlib.Path(scratch) / OUTPUT.name
        fresh.write_text(render(names), encoding="utf-8")
        wanted = fresh.read_text(encoding="utf-8")
    have = target.read_text(encoding="utf-8") if target.exists() else ""
    if have == wanted:
        return 0
    sys.stderr.writelines(difflib.unified_diff(have.splitlines(True), wanted.splitlines(True), str(target), "fresh"))
    print(f"{target} is stale: run python3 tools/operation_names.py", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
