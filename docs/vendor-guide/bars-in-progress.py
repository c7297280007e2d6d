#!/usr/bin/env python3
"""Tells take-screenshots.sh whether a screenshot (a binary PPM on standard input) shows the
status box with both bars part way: two bars found, each between 5 and 95 percent green. Prints
the two percentages, and exits with 0 when the picture will do, 1 when it will not."""
import sys


def read_ppm(data):
    # P6, width, height, maxval, one whitespace byte, then RGB bytes.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def main():
    width, height, px = read_ppm(sys.stdin.buffer.read())

    def rgb(x, y):
        i = 3 * (y * width + x)
        return px[i], px[i + 1], px[i + 2]

    def green(c):
        return c[1] > 90 and c[1] > c[0] + 50 and c[1] > c[2] + 50

    def white(c):
        return c[0] > 245 and c[1] > 245 and c[2] > 245

    # A bar row: a long run of green followed by white (or all green or all white) between the
    # bar's edges. Take the first row of each bar (rows that start a run after a non-bar row).
    bars, in_bar = [], False
    for y in range(height):
        best = None
        x = 0
        while x < width:
            if green(rgb(x, y)) or white(rgb(x, y)):
                start = x
                greens = 0
                while x < width and (green(rgb(x, y)) or white(rgb(x, y))):
                    greens += green(rgb(x, y))
                    x += 1
                if x - start >= 150 and (best is None or x - start > best[1]):
                    best = (greens, x - start)
            else:
                x += 1
        is_bar = best is not None and best[0] > 0
        if is_bar and not in_bar:
            # Skip a few rows into the bar, past its edge, before measuring.
            bars.append(y)
        in_bar = is_bar
    shares = []
    for y in bars[:2]:
        row = y + 2
        runs = [rgb(x, row) for x in range(width)]
        g = sum(green(c) for c in runs)
        w = 0
        # White only inside the bar: from the end of the green run to the next non-bar pixel.
        x = max((i for i, c in enumerate(runs) if green(c)), default=0) + 1
        while x < width and white(runs[x]):
            w += 1
            x += 1
        shares.append(100 * g // max(g + w, 1))
    print(" ".join(f"{s}%" for s in shares) or "no bars")
    ok = len(shares) == 2 and all(5 <= s <= 95 for s in shares)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
