#!/bin/sh
# judge_checker.sh MODE TEST OUTPUT ANSWER: a setter's checker for the tests
# of testset -r. It appends how it was called, its words and its working
# directory, to checker.log there. MODE "broken" fails with status 3 and
# two lines of messages, "killed" kills itself, "slow" outlasts any wall
# limit. Otherwise it exits 0 when OUTPUT is ANSWER, a line "none" standing
# for -1; 2 when they differ only in blanks; 1, naming the first line that
# differs, when they differ in any other way. Each verdict says why on its
# standard error.
[ $# -eq 4 ] || {
  echo "expected 4 words, got $#" >&2
  exit 4
}
mode=$1 test=$2 output=$3 answer=$4
printf '%s|%s|%s|%s|%s\n' "$mode" "$test" "$output" "$answer" "$(pwd)" >>checker.log
case $mode in
broken)
  echo "the checker broke" >&2
  echo "a second line" >&2
  exit 3
  ;;
killed) kill -9 $$ ;;
slow) exec sleep 1000 ;;
esac
for f in "$test" "$output" "$answer"; do
  case $f in
  /*) ;;
  *)
    echo "not an absolute path: $f" >&2
    exit 4
    ;;
  esac
  [ -r "$f" ] || {
    echo "cannot read $f" >&2
    exit 4
  }
done
if cmp -s "$output" "$answer"; then
  echo "the same lines" >&2
  exit 0
fi
if sed 's/^none$/-1/' "$output" | cmp -s - "$answer"; then
  echo "none read as -1" >&2
  exit 0
fi
if tr -d ' ' <"$output" | cmp -s - "$answer"; then
  echo "blanks out of place" >&2
  exit 2
fi
awk 'NR == FNR { want[FNR] = $0; n = FNR; next }
  FNR > n || $0 != want[FNR] { printf "line %d: expected %s, found %s\n", FNR, want[FNR], $0; bad = 1; exit }
  { m = FNR }
  END { if (!bad) printf "line %d: expected %s, found nothing\n", m + 1, want[m + 1] }' "$answer" "$output" >&2
exit 1
