#!/bin/sh
# compare.sh NAME OUTDIR [BINDIR]: runs the solver and ngspice on NAME.cir (next to this
# script) and compares them on the solver's time grid. BINDIR holds ssn_tool and ssn_run
# (build/release/bin, else build/test/bin).
# Writes OUTDIR/ssn.csv and OUTDIR/ngspice.csv (time, then the compared signals), prints the
# largest deviation of each signal against its tolerance and exits 0 when all are within.
# The compared signals and the tolerance (a fraction of each signal's range in ngspice) are
# the circuit's "*compare SIGNAL... tolerance FRACTION" line.
set -eu
name=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# The programs of the Release tree `make run` builds, else those of the Debug tree.
bin=${3:-$here/../../../build/release/bin}
[ -n "${3:-}" ] || [ -x "$bin/ssn_tool" ] || bin=$here/../../../build/test/bin
cir=$here/$name.cir
mkdir -p "$out"
line=$(grep '^\*compare ' "$cir")
signals=$(echo "$line" | sed 's/^\*compare //; s/ tolerance .*//')
tolerance=$(echo "$line" | sed 's/.* tolerance //')

"$bin/ssn_tool" netlist "$cir" --inputs "$out/inputs.csv" --names "$out/names.txt" > "$out/net.json"
"$bin/ssn_tool" write "$out/net.json" "$out/$name.ssn"
"$bin/ssn_run" "$out/$name.ssn" --inputs "$out/inputs.csv" --out "$out/ssn_raw.csv" > "$out/ssn_run.log"

# ngspice in batch mode on the same netlist: maximum step h/100, data written by wrdata.
step=$(grep -i '^\.tran' "$cir" | awk '{print $2}')
stop=$(grep -i '^\.tran' "$cir" | awk '{print $3}')
sed '/^\.tran/Id; /^\.end$/Id' "$cir" > "$out/deck.cir"
tmax=$(python3 -c "
import re,sys
def v(t):
    m=re.match(r'([0-9.eE+-]+)(meg|[fpnumkgt])?',t.lower()); s={'f':1e-15,'p':1e-12,'n':1e-9,'u':1e-6,'m':1e-3,'k':1e3,'meg':1e6,'g':1e9,'t':1e12}
    return float(m.group(1))*s.get(m.group(2),1)
print(repr(v('$step')/100))")
cat >> "$out/deck.cir" <<DECK
.tran $step $stop 0 $tmax
.control
set wr_singlescale
set wr_vecnames
option numdgt=15
run
wrdata $out/ngspice_raw.txt $signals
quit
.endc
.end
DECK
ngspice -b "$out/deck.cir" > "$out/ngspice.log" 2>&1

python3 - "$out" "$tolerance" $signals <<'PY'
import bisect, csv, sys
out, tol, signals = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
names = [l.strip() for l in open(out + "/names.txt")]
rows = list(csv.reader(open(out + "/ssn_raw.csv")))[1:]
t = [float(r[0]) for r in rows]
raw = [list(map(float, l.split())) for l in open(out + "/ngspice_raw.txt").readlines()[1:] if l.strip()]
# ngspice repeats a time point at breakpoints; the later value holds after it.
pts = {}
for r in raw:
    pts[r[0]] = r[1:]
times = sorted(pts)

def interp(k, x):
    i = bisect.bisect_left(times, x)
    if i == 0:
        return pts[times[0]][k]
    if i == len(times):
        return pts[times[-1]][k]
    t0, t1 = times[i - 1], times[i]
    a, b = pts[t0][k], pts[t1][k]
    return a + (b - a) * (x - t0) / (t1 - t0)

ok = True
cols_ssn, cols_ng = [], []
for k, s in enumerate(signals):
    j = 1 + names.index(s.lower())
    y = [float(r[j]) for r in rows]
    ref = [interp(k, x) for x in t]
    cols_ssn.append(y)
    cols_ng.append(ref)
    span = max(ref) - min(ref)
    dev = max(abs(a - b) for a, b in zip(y, ref))
    within = dev <= tol * span
    ok = ok and within
    print("%-10s largest deviation %.4g (%.3f %% of range %.4g), tolerance %.3f %%: %s"
          % (s, dev, 100 * dev / span, span, 100 * tol, "ok" if within else "EXCEEDED"))
for file, cols in (("ssn.csv", cols_ssn), ("ngspice.csv", cols_ng)):
    with open(out + "/" + file, "w") as f:
        f.write("time," + ",".join(signals) + "\n")
        for i, x in enumerate(t):
            f.write("%.9g," % x + ",".join("%.12g" % c[i] for c in cols) + "\n")
sys.exit(0 if ok else 1)
PY
