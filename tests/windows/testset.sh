#!/bin/sh
# testset.sh CHECK BINDIR GOLDEN_DIR: runs the Windows build of testset in
# BINDIR under $WINE and checks one thing about it. CHECK is one of:
#   sets   a plan of golden runs, with line-end lf and with line-end crlf,
#          makes the set whose manifest the goldens give, which the Linux
#          build makes too; -c verifies each set and refuses a changed one
#   fails  a failing run among others leaves no DIR, and says why
# It prints each fault and exits 1 if there was any.
set -u
check=$1 bin=$2 golden=$3
: "${WINE:=wine}"
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
faults=0

fault() {
  printf '%s\n' "$*" >&2
  faults=$((faults + 1))
}

# Runs testset.exe with standard output in $tmp/out, standard error in
# $tmp/err and the status in $status.
testset() {
  "$WINE" "$bin/testset.exe" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  status=$?
}

# The digest of a file, or of standard input.
digest() {
  sha256sum "$@" | cut -c1-64
}

sets() {
  for end in lf crlf; do
    plan=$tmp/plan-$end
    # Runs whose whole texts are golden, one with a description.
    printf 'line-end %s\nfunnel 9 7 # the smallest\nseesaw 16 3\nstaircase 89444 1 refused\nstaircase 11 5\n' \
      "$end" >"$plan"
    {
      for run in funnel_9_7 seesaw_16_3 staircase_11_5; do
        if [ "$end" = lf ]; then
          digest <"$golden/$run.txt"
        else
          awk '{ printf "%s\r\n", $0 }' "$golden/$run.txt" | digest
        fi
      done | awk '{ printf "%s  %02d\n", $0, NR }'
      printf '%s  PLAN\n' "$(digest "$plan")"
      printf '01 2 funnel 9 7 # the smallest\n02 3 seesaw 16 3\n03 5 staircase 11 5\n' | digest |
        sed 's/$/  INDEX/'
    } >"$tmp/want"
    set=$tmp/set-$end
    testset "$plan" "$set"
    [ "$status" -eq 0 ] || fault "line-end $end: status $status: $(cat "$tmp/err")"
    [ -s "$tmp/out" ] && fault "line-end $end: standard output is not empty"
    cmp -s "$tmp/want" "$set/SHA256SUMS" ||
      fault "line-end $end: the manifest is not the goldens': $(diff "$tmp/want" "$set/SHA256SUMS")"
    (cd "$set" && sha256sum -c --quiet SHA256SUMS) || fault "line-end $end: the set does not verify"
    testset -c "$plan" "$set"
    [ "$status" -eq 0 ] || fault "line-end $end: -c: status $status: $(cat "$tmp/err")"
    tr -d '\r' <"$tmp/out" >"$tmp/lf"
    printf '%s: 3 tests verified\n' "$set" | cmp -s - "$tmp/lf" || fault "line-end $end: -c printed $(cat "$tmp/out")"
    printf 'FIND\n' >>"$set/02"
    testset -c "$plan" "$set"
    [ "$status" -eq 1 ] || fault "line-end $end: -c of a changed set: status $status"
    grep -q "02: does not match SHA256SUMS" "$tmp/err" || fault "line-end $end: -c did not name 02: $(cat "$tmp/err")"
  done
}

fails() {
  printf 'seesaw 252639 1\nstaircase 89443 1\nfunnel 100000000000 1\nseesaw 252639 2\n' >"$tmp/plan"
  testset "$tmp/plan" "$tmp/set"
  [ "$status" -eq 1 ] || fault "a failing run: status $status"
  tr -d '\r' <"$tmp/err" >"$tmp/lf"
  grep -q '^testset: plan line 3 (funnel 100000000000 1): funnel failed with status 1: funnel: size argument out of range: 100000000000$' \
    "$tmp/lf" || fault "a failing run: $(cat "$tmp/err")"
  grep -q '^testset: stopped; no test set was made$' "$tmp/lf" || fault "a failing run: no last line: $(cat "$tmp/err")"
  [ -e "$tmp/set" ] && fault "a failing run left DIR"
  for left in "$tmp"/*.testset-unfinished-*; do
    [ -e "$left" ] && fault "a failing run left its temporary directory: $left"
  done
}

case $check in
sets | fails) "$check" ;;
*)
  echo "usage: testset.sh sets|fails BINDIR GOLDEN_DIR" >&2
  exit 2
  ;;
esac
[ "$faults" -eq 0 ]
