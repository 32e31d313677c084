#!/usr/bin/env bash
# Loading benchmark against the server binary (not a test): the time of one
# "newXMLSystem2" (reading, type checking, compiling, the initial state and
# the reply) for N = 10,000, 20,000, 40,000 and 80,000 declarations of each
# kind (integer ranges, constants, functions of one parameter and one
# return, functions with a local, a compound assignment and a call) and for
# N/4 processes.  Each figure is the best of three runs; the ratio to the
# previous size shows whether loading stays linear (doubling N should cost
# about 2x).
# With --instructions (and valgrind at hand) each model is loaded once under
# callgrind instead, and the figure is the instructions of "newXMLSystem2"
# alone: exact ratios on a machine whose clock time varies.
# Usage: bench/loading.sh BUILD_DIR [--instructions]   (make bench passes build-bench)
set -eu
build=${1:-build-bench}
mode=${2:-time}
server=$build/server/vorlak-server
[ -x "$server" ] || { echo "no server at $server" >&2; exit 1; }

python3 - "$server" "$mode" <<'EOF'
import os, re, subprocess, sys, tempfile, time

server = sys.argv[1]
instructions = sys.argv[2] == "--instructions"

def declarations(kind, n):
    if kind == "ranges":
        return " ".join("int[0,%d] r%d;" % (k, k) for k in range(n))
    if kind == "constants":
        return " ".join("const int c%d = %d;" % (k, k) for k in range(n))
    if kind == "functions":
        return " ".join("int f%d(int a) { return a + %d; }" % (k, k) for k in range(n))
    if kind == "bodies":
        # Functions with a local, a compound assignment and a call.
        return " ".join("int f%d(int a) { int l = a; l += %d; return l + g%d(); }" % (k, k, k % 8)
                        for k in range(n))
    return ""

def model(kind, n):
    processes = n // 4 if kind == "processes" else 1
    names = ["Q%d" % k for k in range(processes)]
    helpers = " ".join("int g%d() { return %d; }" % (k, k) for k in range(8))
    return ("<nta><declaration>clock x; int[0,9] g; %s %s</declaration>"
            "<template><name>P</name><parameter>const int k</parameter>"
            "<declaration>int[0,3] v; int step() { v = (v + k) %% 4; return v; }</declaration>"
            "<location id=\"a\"><name>idle</name></location><init ref=\"a\"/>"
            "<transition><source ref=\"a\"/><target ref=\"a\"/>"
            "<label kind=\"guard\">x &gt;= 1 &amp;&amp; g &lt; 9</label>"
            "<label kind=\"assignment\">g = step(), x = 0</label></transition></template>"
            "<instantiation>%s</instantiation><system>system %s;</system></nta>\n.\n"
            % (helpers, declarations(kind, n), " ".join("%s = P(%d);" % (q, k) for k, q in enumerate(names)),
               ", ".join(names)))

def load(text):
    p = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdout.readline(); p.stdout.readline()
    start = time.perf_counter()
    # "version" after the model: its reply marks the end of the model's.
    p.stdin.write(("newXMLSystem2\n" + text + "version\n").encode())
    p.stdin.flush()
    first = p.stdout.readline()
    second = p.stdout.readline()
    while True:
        line = p.stdout.readline()
        if not line:
            raise SystemExit("server ended")
        if line.startswith(b"VORLAK version"):
            break
    elapsed = time.perf_counter() - start
    p.stdin.write(b"quit\n"); p.stdin.close()
    p.stdout.read(); p.wait()
    # A model without errors answers "ok", "." before its listing.
    if first != b"ok\n" or second != b".\n":
        raise SystemExit("model refused")
    return elapsed

def count(text):
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                        "--toggle-collect=handleNewXMLSystem2*", server],
                       input=("newXMLSystem2\n" + text + "quit\n").encode(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    raise SystemExit("no instruction count")

for kind in ("ranges", "constants", "functions", "bodies", "processes"):
    previous = None
    worst = 0.0
    for n in (10000, 20000, 40000, 80000):
        text = model(kind, n)
        best = count(text) / 1e9 if instructions else min(load(text) for _ in range(3))
        unit = "G instructions" if instructions else "s"
        items = n // 4 if kind == "processes" else n
        ratio = "" if previous is None else ", %.2fx the previous size" % (best / previous)
        if previous is not None:
            worst = max(worst, best / previous)
        print("loading: %-9s %6d: %.3f %s%s" % (kind, items, best, unit, ratio))
        previous = best
    print("loading: %-9s largest step %.2fx, largest size %.3f %s" % (kind, worst, previous, unit))
EOF
