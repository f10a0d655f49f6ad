#!/usr/bin/python3
"""SEG-Y files written by segyio in IBM and IEEE formats (both byte orders)
open with the right trace count, samples, interval, coordinates with their
scalers applied, ids and sample values.

    segyio_files.py DUMP_PROGRAM
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "..", "..", "tools", "make_segyio_fixtures.py")


def parse(text):
    out = {"traces": [], "data": []}
    for line in text.splitlines():
        w = line.split()
        if w[0] == "traces":
            out["count"] = int(w[1])
        elif w[0] == "samples":
            out["samples"] = int(w[1])
        elif w[0] == "axis":
            out["axis"] = [float(x) for x in w[1:]]
        elif w[0] == "trace":
            out["traces"].append([float(x) for x in w[2:8]] + [int(x) for x in w[8:]])
        elif w[0] == "data":
            out["data"].append([float(x) for x in w[1:]])
    return out


def close(a, b, rel=1e-6, absolute=1e-4):
    return abs(a - b) <= max(absolute, rel * abs(b))


def main():
    dump = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, MAKER, tmp], check=True)
        with open(os.path.join(tmp, "expected.json")) as f:
            files = json.load(f)
        for e in files:
            name = os.path.basename(e["path"])
            r = subprocess.run([dump, e["path"]], capture_output=True, text=True)
            if r.returncode != 0:
                failures.append("%s: reader failed: %s" % (name, r.stdout))
                continue
            got = parse(r.stdout)

            def check(cond, what):
                if not cond:
                    failures.append("%s: %s" % (name, what))

            check(got["count"] == e["traces"], "trace count %d" % got["count"])
            check(got["samples"] == e["samples"], "samples %d" % got["samples"])
            stop = (e["samples"] - 1) * e["dt_ms"]
            check(close(got["axis"][0], 0) and close(got["axis"][1], stop) and close(got["axis"][2], e["dt_ms"]),
                  "axis %s" % got["axis"])
            for i, h in enumerate(e["headers"]):
                t = got["traces"][i]
                src = [t[0], t[1], t[2]]
                rec = [t[3], t[4], t[5]]
                for a, b in zip(src + rec, h["src"] + h["rec"]):
                    check(close(a, b, rel=1e-6, absolute=1e-3), "trace %d coordinates %s %s" % (i, src + rec, h))
                check(t[6:] == [h["part"], h["file_id"], h["trace_id"]], "trace %d ids %s" % (i, t[6:]))
                for k, (a, b) in enumerate(zip(got["data"][i], e["values"][i])):
                    check(close(a, b), "trace %d sample %d: %g, segyio %g" % (i, k, a, b))
    for f in failures[:20]:
        print(f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
