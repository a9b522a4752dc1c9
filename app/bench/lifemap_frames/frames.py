# Frame-to-frame intervals of the window's swaps (the render loop's "frame rendered" lines, %{time boot}
# in ms) while the camera eases. For each action mark, the swaps after it until the first gap over
# 250 ms (or the next mark); the intervals between consecutive swaps of that burst (the input-to-
# first-frame latency is not one of them; the first interval, from the frame of the click itself
# to the ease's first, is shown apart as "first"). Drill-downs: only the burst's first 1.2 s (after it,
# an animated edge in the drilled view keeps asking for subtle frames, 12 a second).
# usage: frames.py <run folder>...   (the app.log and marks that measure.sh run leaves)
import re, statistics, sys
from collections import defaultdict
def q(v, p): return v[min(len(v) - 1, int(p * len(v)))]
for run in sys.argv[1:]:
    swaps, polish = [], []
    for line in open(f"{run}/app.log", errors="replace"):
        m = re.match(r"\s*([\d.]+) qt.scenegraph.time.renderloop .*syncAndRender: frame rendered in (\d+)ms", line)
        if m: swaps.append(float(m.group(1)) * 1000)
        m = re.match(r"\s*([\d.]+) qt.scenegraph.time.renderloop .*Frame prepared, polish=(\d+) ms", line)
        if m: polish.append((float(m.group(1)) * 1000, int(m.group(2))))
    marks = [(float(t) * 1000, n) for t, n in (l.split() for l in open(f"{run}/marks"))]
    groups, pols, firsts = defaultdict(list), defaultdict(list), defaultdict(list)
    for (t0, name), (t1, _) in zip(marks, marks[1:]):
        s = [t for t in swaps if t0 <= t < t1]
        burst = s[:1]
        for t in s[1:]:
            if t - burst[-1] > 250 or (name == "drill-down" and t - burst[0] > 1200): break
            burst.append(t)
        if len(burst) < 2: continue
        key = "camera eases (recenter, back)" if name in ("recenter", "back") else name
        d = [b - a for a, b in zip(burst, burst[1:])]
        groups[key] += d[1:]; firsts[key].append(d[0])
        pols[key] += [p for t, p in polish if burst[0] <= t <= burst[-1]]
        if not name.startswith("zoom"):  # a wheel step moves the camera at once: paced by the input
            groups["eases, all"] += d[1:]; firsts["eases, all"].append(d[0])
            pols["eases, all"] += [p for t, p in polish if burst[0] <= t <= burst[-1]]
    print(run)
    for k, iv in groups.items():
        if not iv: continue
        iv.sort(); pv = sorted(pols[k])
        print(f"  {k:32s} n={len(iv):4d} median {statistics.median(iv):6.1f}  p90 {q(iv, .9):6.1f}  max {iv[-1]:6.1f} ms"
              f"  (first: median {statistics.median(firsts[k]):.0f} max {max(firsts[k]):.0f})   | polish (canvas frame, GUI thread) median {statistics.median(pv) if pv else 0} p90 {q(pv, .9) if pv else 0} max {pv[-1] if pv else 0} ms")
