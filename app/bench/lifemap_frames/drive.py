# Drives the running app through its automation socket (where items are) and xdotool (real input):
# the window to W x H at 0,0, the LifeMap to the centre, then three rounds of camera moves (zoom out
# by Alt+wheel, RECENTER, zoom out and in, RECENTER, a drill-down by double click at $DCLICK "x,y"
# or the canvas centre, back by the "Life Map" breadcrumb, RECENTER), each followed by a pause of
# 2.5 s; writes each move's CLOCK_MONOTONIC start (seconds) and name to the marks file.
# usage: drive.py <automation socket> W H <marks file> <shots folder>   ($ZOOM_TICKS wheel steps, 8 by default)
import json, os, socket, subprocess, sys, time
sock_path, W, H, marks_path, shots = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
s = socket.socket(socket.AF_UNIX)
for _ in range(600):
    try: s.connect(sock_path); break
    except OSError: time.sleep(0.1)
f = s.makefile("rwb")
def req(o):
    f.write((json.dumps(o) + "\n").encode()); f.flush()
    return json.loads(f.readline())
def wait_for(q, t=60):
    end = time.time() + t
    while time.time() < end:
        a = req({"op": "find", **q})
        items = a.get("items") or []
        for it in items:
            if it.get("width", 0) > 0: return it
        time.sleep(0.2)
    sys.exit(f"not found: {q}")
xd = lambda *a: subprocess.run(["xdotool", *map(str, a)], check=True, capture_output=True, text=True).stdout
win = ""
for _ in range(600):
    win = subprocess.run(["xdotool", "search", "--name", "^Kivo$"], capture_output=True, text=True).stdout.split()
    if win: win = win[0]; break
    time.sleep(0.1)
xd("windowmove", win, 0, 0); xd("windowsize", win, W, H); time.sleep(3)
print(xd("getwindowgeometry", win).strip())
def click_at(x, y, n=1):
    xd("mousemove", int(x), int(y)); time.sleep(0.1); xd("click", "--repeat", n, "--delay", 80, 1)
opened = False
for corner in ("topLeft", "topRight", "bottomLeft", "bottomRight"):
    a = req({"op": "get", "name": "corner_" + corner, "property": "widgetId"})
    if a.get("value") == "lifeMap":
        card = wait_for({"name": "corner_" + corner}); click_at(card["x"] + 24, card["y"] + 16); opened = True; break
if not opened: sys.exit("no lifeMap corner")
wait_for({"type": "LifeMapView"}); time.sleep(6)
cv = wait_for({"type": "LifeMapCanvasView"})
print("canvas item", {k: cv[k] for k in ("x", "y", "width", "height")})
cx, cy = cv["x"] + cv["width"] / 2, cv["y"] + cv["height"] / 2
subprocess.run(["import", "-window", "root", f"{shots}/centred.png"])
marks = open(marks_path, "w")
def mark(name): marks.write(f"{time.monotonic():.6f} {name}\n"); marks.flush()
def recenter():
    b = wait_for({"text": "RECENTER"}); click_at(b["x"] + b["width"] / 2, b["y"] + b["height"] / 2)
ZOOM_TICKS = int(os.environ.get("ZOOM_TICKS", "8"))
def wheel(button, n=None):
    # Alt with the wheel zooms the canvas (the wheel alone pans).
    xd("mousemove", int(cx), int(cy)); time.sleep(0.1); xd("keydown", "alt")
    for _ in range(n or ZOOM_TICKS): xd("click", button); time.sleep(0.04)
    xd("keyup", "alt")
def breadcrumb_home():
    b = wait_for({"text": "Life Map"}); click_at(b["x"] + b["width"] / 2, b["y"] + b["height"] / 2)
for rnd in range(3):
    mark("zoom-out"); wheel(4); time.sleep(2.5)
    if rnd == 0: subprocess.run(["import", "-window", "root", f"{shots}/zoomed-out.png"])
    mark("recenter"); recenter(); time.sleep(2.5)
    mark("zoom-out"); wheel(4); time.sleep(2.5)
    mark("zoom-in"); wheel(5); time.sleep(2.5)
    mark("recenter"); recenter(); time.sleep(2.5)
    dx, dy = (float(v) for v in os.environ["DCLICK"].split(",")) if os.environ.get("DCLICK") else (cx, cy)
    mark("drill-down"); click_at(dx, dy, 2); time.sleep(2.5)
    if rnd == 0: subprocess.run(["import", "-window", "root", f"{shots}/drilled.png"])
    mark("back"); breadcrumb_home(); time.sleep(2.5)
    mark("recenter"); recenter(); time.sleep(2.5)
mark("end")
