#!/usr/bin/env python3
"""Side-by-side table of the comparison benchmarks run on every core, pinned to 2 cores and
pinned to 2 cores with the library on one thread (the CSV files of bench_grid_vs_coin and
bench_points_vs_coin, --csv), marking where 2 cores are slower than one thread.

    cores_table.py ALL.csv TWO.csv ONE.csv
"""
import csv
import sys

# Slower than one thread by more than this share counts as worse: frames vary by a few percent.
NOISE = 0.05
COLUMNS = ["setup_ms", "first_frame_ms", "frame_ms", "pick_ms"]


def read(path):
    with open(path, newline="") as f:
        return {(row["config"], row["size"]): row for row in csv.DictReader(f)}


def number(row, key):
    try:
        return float(row.get(key, ""))
    except (TypeError, ValueError):
        return None


def main():
    every, two, one = (read(path) for path in sys.argv[1:4])
    print("| config | size | figure | every core | 2 cores | 2 cores, 1 thread | 2 cores / 1 thread |")
    print("|---|---|---|---|---|---|---|")
    worse = []
    for key, row in every.items():
        for column in COLUMNS:
            a, b, c = number(row, column), number(two.get(key, {}), column), number(one.get(key, {}), column)
            if a is None and b is None:
                continue
            ratio = b / c if b is not None and c else None
            mark = " (worse)" if ratio is not None and ratio > 1 + NOISE else ""
            if mark:
                worse.append(f"{key[0]} {key[1]} {column}")
            cells = ["n/a" if v is None else f"{v:.2f}" for v in (a, b, c)]
            print(f"| {key[0]} | {key[1]} | {column} | {' | '.join(cells)} | "
                  f"{'n/a' if ratio is None else f'{ratio:.2f}'}{mark} |")
    print()
    print("2 cores worse than one thread: " + (", ".join(worse) if worse else "none"))


if __name__ == "__main__":
    main()
