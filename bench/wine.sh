#!/bin/sh
# wine.sh BINDIR [PAIRS]: under Wine, testset.exe making the set of a plan
# of 60 large runs of the three generators, against runs.exe, the floor:
# the same .exe runs written straight into files, as many at once. The two
# alternate PAIRS times (11 by default); it prints each one's median wall
# time and the median of the pairs' ratios. BINDIR is the Windows build's
# folder, with runs.exe built (cmake --build --preset windows --target runs).
set -u
bin=$1 pairs=${2:-11}
: "${WINE:=wine}"
export WINEDEBUG=-all
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
k=0
while [ $k -lt 60 ]; do
  case $((k % 3)) in
  0) echo "seesaw $((252639 - k * 1000)) $k" ;;
  1) echo "funnel $((87000 - k * 300)) $k" ;;
  2) echo "staircase $((89443 - k * 300)) $k" ;;
  esac
  k=$((k + 1))
done >"$tmp/plan"
now() { date +%s.%N; }
# Runs the command, its directory removed first; prints its wall time.
timed() {
  rm -rf "$tmp/out"
  t0=$(now)
  "$@" >/dev/null 2>"$tmp/err" </dev/null || { echo "wine.sh: $* failed: $(cat "$tmp/err")" >&2; exit 1; }
  t1=$(now)
  echo "$t0 $t1" | awk '{ printf "%.4f\n", $2 - $1 }'
}
i=0
while [ $i -lt "$pairs" ]; do
  a=$(timed "$WINE" "$bin/testset.exe" "$tmp/plan" "$tmp/out") || exit 1
  b=$(timed "$WINE" "$bin/runs.exe" "$tmp/plan" "$tmp/out") || exit 1
  echo "$a $b"
  i=$((i + 1))
done >"$tmp/times"
awk '{ a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2 }
     function median(v, n,   i, j, t) {
       for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
       return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
     }
     END { printf "testset.exe %.3f s, runs.exe %.3f s, ratio %.3f over %d pairs\n", median(a, NR), median(b, NR), median(r, NR), NR }' "$tmp/times"
