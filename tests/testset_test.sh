#!/bin/sh
# testset_test.sh BUILD CMAKE MANDOC: runs testset from the build tree on a
# small plan and checks the set it makes, then the ways it must refuse; then
# installs the build into a fresh prefix and makes a set from there.
set -u
build=$1 cmake=$2 mandoc=$3
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
faults=0
fault() {
  printf 'FAULT: %s\n' "$*" >&2
  faults=$((faults + 1))
}

cat >"$tmp/plan" <<'PLAN'
# two small runs, a refusal, and a large one
funnel 9 7

  seesaw 1000 -1
staircase 89444 1 refused
staircase 89443 2147483647
PLAN

# make_set TESTSET DIR: a whole set from the plan, checked against direct
# runs of the programs beside TESTSET.
make_set() {
  ts=$1 set=$2
  bin=$(dirname "$ts")
  "$ts" "$tmp/plan" "$set" >"$tmp/out" 2>"$tmp/err"
  status=$?
  [ "$status" -eq 0 ] || fault "$ts: status $status: $(cat "$tmp/err")"
  [ -s "$tmp/out" ] && fault "$ts: standard output is not empty"
  [ "$(grep -c '^[1-3]/3 ' "$tmp/err")" -eq 3 ] || fault "$ts: expected three progress lines: $(cat "$tmp/err")"
  grep -q '^2/3 seesaw 1000 -1: header 1000: 500 ADD, 250 DEL, 250 FIND; ' "$tmp/err" ||
    fault "$ts: no progress line with the validator's summary for seesaw 1000 -1"
  grep -q '^refused as expected: staircase 89444 1: too large number$' "$tmp/err" ||
    fault "$ts: the refusal is not reported"
  # The digests of direct runs, in the manifest's own format.
  {
    printf '%s  01\n' "$("$bin/funnel" 9 7 | sha256sum | cut -c1-64)"
    printf '%s  02\n' "$("$bin/seesaw" 1000 -1 | sha256sum | cut -c1-64)"
    printf '%s  03\n' "$("$bin/staircase" 89443 2147483647 | sha256sum | cut -c1-64)"
    printf '%s  PLAN\n' "$(sha256sum <"$tmp/plan" | cut -c1-64)"
    printf '01 2 funnel 9 7\n02 4 seesaw 1000 -1\n03 6 staircase 89443 2147483647\n' | sha256sum |
      sed 's/-$/INDEX/'
  } >"$tmp/want"
  cmp -s "$tmp/want" "$set/SHA256SUMS" || fault "$ts: the manifest is not the digests of direct runs"
  cmp -s "$tmp/plan" "$set/PLAN" || fault "$ts: PLAN is not a copy of the plan"
  [ "$(cd "$set" && echo *)" = "01 02 03 INDEX PLAN SHA256SUMS" ] || fault "$ts: the set holds $(cd "$set" && echo *)"
  (cd "$set" && sha256sum -c --quiet SHA256SUMS) || fault "$ts: the set does not verify"
}

ts=$build/testset
make_set "$ts" "$tmp/set"

# A second run into the same directory is refused and changes nothing.
cp "$tmp/set/SHA256SUMS" "$tmp/sums"
if "$ts" "$tmp/plan" "$tmp/set" 2>"$tmp/err"; then fault "a second run into the set succeeded"; fi
grep -q 'refusing to write into a directory that is not empty' "$tmp/err" || fault "no refusal: $(cat "$tmp/err")"
cmp -s "$tmp/sums" "$tmp/set/SHA256SUMS" || fault "the second run changed the set"

# A regenerated set equals the archived one.
"$ts" "$tmp/set/PLAN" "$tmp/again" 2>/dev/null || fault "regenerating from PLAN failed"
cmp -s "$tmp/set/SHA256SUMS" "$tmp/again/SHA256SUMS" || fault "the regenerated set differs"

# A tampered test fails the check.
printf 'FIND\n' >>"$tmp/set/02"
if (cd "$tmp/set" && sha256sum -c --quiet SHA256SUMS >/dev/null 2>&1); then fault "a tampered test verifies"; fi

# refused PLAN_TEXT MESSAGE: the plan is refused with the message, and no
# directory is left behind.
refused() {
  printf '%s\n' "$1" >"$tmp/bad"
  rm -rf "$tmp/none"
  if "$ts" "$tmp/bad" "$tmp/none" 2>"$tmp/err"; then fault "accepted: $1"; fi
  grep -qF -- "$2" "$tmp/err" || fault "for '$1', expected '$2', got: $(cat "$tmp/err")"
  [ -e "$tmp/none" ] && fault "left a directory behind for: $1"
}
refused 'funnel 9 7
sh -c "touch /tmp/testset-ran" 1' 'plan line 2: not a generator: sh'
[ -e /tmp/testset-ran ] && fault "a plan ran a command"
refused 'funnel 9 7 3' 'plan line 1: expected PROGRAM SIZE SEED'
refused 'seesaw 12abc 1' 'plan line 1: SIZE is not a decimal integer: 12abc'
refused 'seesaw 8 *' 'plan line 1: SEED is not a decimal integer: *'
refused 'funnel 9 7
staircase 89444 1' 'plan line 2 (staircase 89444 1): staircase failed with status 1: too large number'
refused 'funnel 9 7 refused' 'plan line 1 (funnel 9 7): expected a refusal, but the run succeeded'
refused '# nothing' 'the plan holds no run'

# Installed into a fresh prefix, with its pages.
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fault "cmake --install failed"
for page in funnel seesaw staircase testset validator; do
  "$mandoc" "$prefix/share/man/man1/$page.1" >/dev/null 2>&1 || fault "no page $page(1) installed"
done
make_set "$prefix/bin/testset" "$tmp/installed"

[ "$faults" -eq 0 ]
