"""Writes the README's speed table from the figures the benchmarks reported.

    speed_table.py RESULTS README [--keep-others]

RESULTS holds one tab-separated line per benchmark (see paired.h): program, name, measured,
against, goal kind, goal value, figure, figure text, verdict. The table sits between the
README's markers `<!-- speed table -->` and `<!-- end of speed table -->`. A full run writes
the table anew, so a benchmark renamed or removed leaves no stale row; with --keep-others (a
filtered run) the rows of benchmarks that did not run this time are kept as they were.
"""

import sys

BEGIN = "<!-- speed table -->"
END = "<!-- end of speed table -->"
HEADER = ["| Benchmark | Measured | Against | Goal | Figure | |", "|---|---|---|---|---|---|"]


def goal_text(kind, value, unit):
    if kind == "ratio":
        return "≤ %g×" % value
    if kind == "extra-ns":
        return "≤ +%g ns" % value
    if kind == "at-most":
        return "≤ %g %s" % (value, unit)
    return "stated"


def rows_of(results_path):
    rows = {}
    with open(results_path, encoding="utf-8") as results:
        for line in results:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 9:
                continue
            program, name, measured, against, kind, value, _, text, verdict = fields
            figure = text.replace("x", "×") if kind in ("ratio", "stated") and against else text
            unit = measured if not against else ""
            rows[(program, name)] = "| %s (`%s`) | %s | %s | %s | %s | %s |" % (
                name,
                program,
                measured if against else "",
                against,
                goal_text(kind, float(value), unit),
                figure,
                {"met": "met", "missed": "**missed**"}.get(verdict, ""),
            )
    return rows


def main():
    results_path, readme_path = sys.argv[1], sys.argv[2]
    keep_others = "--keep-others" in sys.argv[3:]
    fresh = rows_of(results_path)
    with open(readme_path, encoding="utf-8") as readme:
        text = readme.read()
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        sys.exit("speed_table.py: %s has no speed table markers (%s ... %s)" %
                 (readme_path, BEGIN, END))
    old = {}
    for line in text[start + len(BEGIN):end].splitlines() if keep_others else []:
        if line.startswith("| ") and "(`" in line and not line.startswith("| Benchmark"):
            key = line[2:line.index(" (`")], line[line.index("(`") + 2:line.index("`)")]
            old[(key[1], key[0])] = line
    merged = dict(old)
    merged.update(fresh)
    # A row run again keeps its place; a new one goes after the rows of its program (a full run
    # puts it where it runs).
    order = list(old)
    for key in fresh:
        if key not in old:
            same_program = [i for i, kept in enumerate(order) if kept[0] == key[0]]
            order.insert(same_program[-1] + 1 if same_program else len(order), key)
    order.sort(key=lambda key: key[0])  # grouped by program, in each the order they ran
    table = "\n".join(HEADER + [merged[key] for key in order])
    text = text[:start] + BEGIN + "\n" + table + "\n" + text[end:]
    with open(readme_path, "w", encoding="utf-8") as readme:
        readme.write(text)
    print("speed table: %d rows written to %s" % (len(order), readme_path))


if __name__ == "__main__":
    main()
