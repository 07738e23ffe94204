#!/usr/bin/env python3
"""Plots of frame and pick time against data size, from the CSV files that
bench_grid_vs_coin and bench_points_vs_coin write (--csv).

    plot_performance.py --grid grid.csv --points points.csv --out docs
"""
import argparse
import csv
import math
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LABELS = {
    "zelvik-budget": "ZelvikGrid2D, budget + pixel sub-sampling",
    "zelvik-full": "ZelvikGrid2D, full resolution",
    "budget-strips-prebuilt": "the budget frame's strips from one prebuilt array",
    "coin-quadmesh": "SoQuadMesh, full grid",
    "zelvik-buckets": "ZelvikPointSet, budget 500000",
    "zelvik-stable": "ZelvikPointSet, budget 500000, stable thinning",
    "coin-pointset": "SoPointSet, all points",
}
STYLES = {
    "zelvik-budget": ("tab:blue", "o", "-"),
    "zelvik-full": ("tab:cyan", "s", "--"),
    "budget-strips-prebuilt": ("tab:gray", "d", ":"),
    "coin-quadmesh": ("tab:red", "^", "-"),
    "zelvik-buckets": ("tab:blue", "o", "-"),
    "zelvik-stable": ("tab:cyan", "s", "--"),
    "coin-pointset": ("tab:red", "^", "-"),
}


def read(path):
    series = {}
    with open(path, newline="") as handle:
        for row in csv.DictReader(handle):
            series.setdefault(row["config"], []).append(row)
    return series


def value(row, key):
    text = row.get(key, "")
    try:
        number = float(text)
    except ValueError:
        return math.nan
    return number


def plot(series, count_of, label_of, xlabel, title, path):
    figure, axes = plt.subplots(1, 2, figsize=(11, 4.4))
    ticks = sorted({(count_of(row), label_of(row)) for rows in series.values() for row in rows})
    for key, panel in (("frame_ms", axes[0]), ("pick_ms", axes[1])):
        for config, rows in series.items():
            points = [(count_of(row), value(row, key)) for row in rows]
            points = [(x, y) for x, y in points if not math.isnan(y) and y > 0]
            if not points:
                continue
            points.sort()
            colour, marker, line = STYLES.get(config, ("black", "x", ":"))
            panel.plot([x for x, _ in points], [y for _, y in points], color=colour,
                       marker=marker, linestyle=line, label=LABELS.get(config, config))
            for x, y in points:
                text = f"{y:.0f}" if y >= 10 else f"{y:.2g}"
                panel.annotate(text, (x, y), textcoords="offset points", xytext=(4, 4),
                               fontsize=7, color=colour)
        panel.set_xscale("log")
        panel.set_yscale("log")
        panel.set_xticks([x for x, _ in ticks])
        panel.set_xticklabels([text for _, text in ticks])
        panel.minorticks_off()
        panel.set_xlabel(xlabel)
        panel.set_ylabel("ms, best of the timed runs (log scale)")
        panel.set_title("frame time" if key == "frame_ms" else "ray pick after a render")
        panel.grid(True, which="major", alpha=0.3)
        panel.legend(fontsize=8)
    figure.suptitle(title)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
    print(f"wrote {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--grid")
    parser.add_argument("--points")
    parser.add_argument("--out", default="docs")
    arguments = parser.parse_args()
    os.makedirs(arguments.out, exist_ok=True)
    if arguments.grid:
        plot(read(arguments.grid), lambda row: float(row["size"]) ** 2,
             lambda row: row["size"] + "²", "grid points (log scale)",
             "Height field, 1024 x 768 window, llvmpipe (GLX on Xvfb)",
             os.path.join(arguments.out, "performance_grid.png"))
    if arguments.points:
        plot(read(arguments.points), lambda row: float(row["size"]),
             lambda row: f"{float(row['size']) / 1e6:g}M", "points (log scale)",
             "Point cloud, 1024 x 768 window, llvmpipe (GLX on Xvfb)",
             os.path.join(arguments.out, "performance_points.png"))


if __name__ == "__main__":
    main()
