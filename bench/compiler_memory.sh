#!/usr/bin/env bash
# Compiler benchmarks against the server binary (not a test):
#  1. resident memory before and after 25,000 "modelCheck" requests in one
#     server run (it must stay flat: formulas are compiled apart);
#  2. time of "newXMLSystem2" for a model with an array of 10^4, 10^5 and
#     10^6 elements (time per element should stay about the same).
# Usage: bench/compiler_memory.sh BUILD_DIR   (make bench passes build-bench)
set -eu
build=${1:-build-bench}
server=$build/server/vorlak-server
[ -x "$server" ] || { echo "no server at $server" >&2; exit 1; }

python3 - "$server" <<'EOF'
import subprocess, sys, time

server = sys.argv[1]

def model(declaration):
    return ("<nta><declaration>%s</declaration><template><name>P</name>"
            "<location id=\"a\"><name>idle</name></location>"
            "<location id=\"b\"><name>busy</name></location><init ref=\"a\"/>"
            "<transition><source ref=\"a\"/><target ref=\"b\"/>"
            "<label kind=\"guard\">x &gt;= 2</label><label kind=\"assignment\">n = n + 1, x = 0</label>"
            "</transition></template><system>system P;</system></nta>\n.\n" % declaration)

class Server:
    def __init__(self):
        self.p = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.sync()

    def send(self, text):
        self.p.stdin.write(text.encode())

    # Sends "version" and reads everything up to its reply's end.
    def sync(self):
        self.send("version\n")
        self.p.stdin.flush()
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise SystemExit("server ended")
            if line.startswith(b"VORLAK version"):
                self.p.stdout.readline()
                return

    def rss_kib(self):
        with open("/proc/%d/status" % self.p.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])

    def close(self):
        self.send("quit\n")
        self.p.stdin.close()
        self.p.wait()

s = Server()
s.send("newXMLSystem2\n" + model("clock x; int[0,9] n;"))
s.sync()
check = "modelCheck\nE<> P.busy && n == 1 && x > 1\n.\n"
for _ in range(1000):
    s.send(check)
s.sync()
before = s.rss_kib()
for _ in range(25):
    for _ in range(1000):
        s.send(check)
    s.sync()
after = s.rss_kib()
s.close()
print("compiler_memory: RSS after 1,000 warm-up modelCheck: %d KiB; after 25,000 more: %d KiB (%+d KiB, %.1f bytes per check)"
      % (before, after, after - before, (after - before) * 1024.0 / 25000))

for n in (10**4, 10**5, 10**6):
    s = Server()
    start = time.perf_counter()
    s.send("newXMLSystem2\n" + model("clock x; int[0,9] n; int[0,1] a[%d];" % n))
    s.sync()
    elapsed = time.perf_counter() - start
    s.close()
    print("compiler_memory: newXMLSystem2 with int[0,1] a[%d]: %.3f s, %.2f us per element"
          % (n, elapsed, elapsed * 1e6 / n))
EOF
