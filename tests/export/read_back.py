#!/usr/bin/python3
"""Reads an exported workbook back with two readers that are not ours, and prints what each one saw as JSON.

usage: read_back.py openpyxl BOOK.xlsx
       read_back.py libreoffice BOOK.xlsx WORK_DIR

openpyxl reads the file itself. LibreOffice converts it twice, headless, with a profile of its own in WORK_DIR
(so that parallel runs do not share one): to CSV for the cells as it read them, and to xlsx of its own making
for the heading's font and the widths as it understood them, which openpyxl then reads. A headless
conversion writes no view settings, so LibreOffice's own file says nothing of the frozen pane.
Both print {"cells": rows of texts, "bold": the first row's bold flags, "frozen": the pane's top-left cell,
"widths": the column widths}.
"""
import csv
import json
import pathlib
import subprocess
import sys

import openpyxl


def describe(path, cells=None):
    book = openpyxl.load_workbook(path)
    sheet = book.worksheets[0]
    rows = [[("" if c.value is None else str(c.value)) for c in row] for row in sheet.iter_rows()]
    # A dimension may stand for a range of columns (LibreOffice writes equal neighbours as one).
    widths = [None] * sheet.max_column
    for dim in sheet.column_dimensions.values():
        for i in range(dim.min or 1, min(dim.max or dim.min or 1, sheet.max_column) + 1):
            widths[i - 1] = round(dim.width, 1)
    return {
        "sheet": sheet.title,
        "cells": cells if cells is not None else rows,
        "bold": [bool(c.font.b) for c in next(sheet.iter_rows(max_row=1))],
        "frozen": sheet.freeze_panes,
        "widths": widths,
    }


def libreoffice(path, work):
    work = pathlib.Path(work)
    profile = work / "profile"

    def convert(target, out):
        done = subprocess.run(
            ["soffice", "--headless", "--norestore", f"-env:UserInstallation=file://{profile}",
             "--convert-to", target, "--outdir", str(out), str(path)],
            capture_output=True, text=True, timeout=240)
        made = out / (pathlib.Path(path).stem + "." + target.split(":")[0])
        # soffice answers 0 even when it wrote nothing: the file is what tells.
        if not made.exists():
            sys.exit(f"soffice wrote no {made.name}: {done.stdout} {done.stderr}")
        return made

    # 44 ",", 34 '"', 76 UTF-8.
    made = convert("csv:Text - txt - csv (StarCalc):44,34,76", work / "csv")
    with open(made, newline="", encoding="utf-8") as f:
        cells = [row for row in csv.reader(f)]
    width = max((len(r) for r in cells), default=0)
    cells = [r + [""] * (width - len(r)) for r in cells]
    return describe(convert("xlsx", work / "xlsx"), cells)


if __name__ == "__main__":
    if sys.argv[1] == "openpyxl":
        print(json.dumps(describe(sys.argv[2]), ensure_ascii=False))
    else:
        print(json.dumps(libreoffice(sys.argv[2], sys.argv[3]), ensure_ascii=False))
