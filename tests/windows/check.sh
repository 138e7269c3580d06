#!/bin/sh
# check.sh CHECK BINDIR GOLDEN_DIR: runs the Windows builds in BINDIR under
# $WINE and checks one thing about them. CHECK is one of:
#   goldens    every golden run writes its golden bytes, each LF as CR LF
#   errors     argument errors and refused sizes: the messages and statuses
#              of the POSIX build, with the platform's line end
#   validator  the validator accepts LF and CR LF streams and rejects a mixture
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

# Runs a program under Wine: run PROGRAM ARG... with standard output in
# $tmp/out, standard error in $tmp/err and the status in $status.
run() {
  p=$1
  shift
  "$WINE" "$bin/$p.exe" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  status=$?
}

# Writes FILE with each line end made CR LF.
crlf() {
  awk '{ printf "%s\r\n", $0 }' "$1"
}

# The number and text of the first line where file $2 departs from $1.
first_diff() {
  awk 'NR == FNR { w[FNR] = $0; n = FNR; next }
       !(FNR in w) || w[FNR] != $0 {
         printf "line %d: expected %s, written \"%s\"", FNR,
           (FNR in w) ? "\"" w[FNR] "\"" : "(end of stream)", $0
         found = 1; exit
       }
       { m = FNR }
       END { if (!found && m < n) printf "line %d: expected \"%s\", written (end of stream)", m + 1, w[m + 1] }' "$1" "$2"
}

# expect NAME STATUS OUT ERR: the last run's status and the exact bytes of its
# two streams, given as printf formats.
expect() {
  # shellcheck disable=SC2059 # the expected texts are formats
  printf "$3" >"$tmp/want_out"
  # shellcheck disable=SC2059
  printf "$4" >"$tmp/want_err"
  [ "$status" -eq "$2" ] || fault "$1: status $status, expected $2"
  cmp -s "$tmp/out" "$tmp/want_out" || fault "$1: standard output is '$(od -An -c "$tmp/out" | tr -s ' \n' ' ')'"
  cmp -s "$tmp/err" "$tmp/want_err" || fault "$1: standard error is '$(od -An -c "$tmp/err" | tr -s ' \n' ' ')'"
}

goldens() {
  grep -v '^#' "$golden/digests" >"$tmp/table"
  while read -r p size seed digest; do
    name="$p $size $seed"
    run "$p" "$size" "$seed"
    [ "$status" -eq 0 ] || fault "$name: status $status"
    [ -s "$tmp/err" ] && fault "$name: standard error: $(cat "$tmp/err")"
    tr -d '\r' <"$tmp/out" >"$tmp/lf"
    crlf "$tmp/lf" >"$tmp/back"
    cmp -s "$tmp/out" "$tmp/back" || fault "$name: not every line ends in CR LF, or a CR stands alone"
    got=$(sha256sum <"$tmp/lf" | cut -c1-64)
    if [ "$got" != "$digest" ]; then
      text="$golden/${p}_${size}_$seed.txt"
      if [ -f "$text" ] && cmp -s "$text" "$tmp/lf"; then
        fault "$name: output equals the golden text, whose digest is not the table's"
      elif [ -f "$text" ]; then
        fault "$name: output differs from the golden text; first $(first_diff "$text" "$tmp/lf")"
      else
        fault "$name: digest differs from the golden, which holds a digest only;" \
          "written $(wc -l <"$tmp/lf") lines, the first \"$(head -n 1 "$tmp/lf")\""
      fi
    fi
  done <"$tmp/table"
}

errors() {
  run funnel
  expect "funnel" 1 '' 'usage: funnel SIZE SEED\r\n'
  run seesaw 9
  expect "seesaw 9" 1 '' 'usage: seesaw SIZE SEED\r\n'
  run staircase 4294967295 1
  expect "staircase 4294967295 1" 1 '' 'staircase: size argument out of range: 4294967295\r\n'
  run funnel 9 -2147483649
  expect "funnel 9 -2147483649" 1 '' 'funnel: seed argument out of range: -2147483649\r\n'
  run seesaw 252640 1
  expect "seesaw 252640 1" 1 '' 'too large number'
  run staircase 89444 1
  expect "staircase 89444 1" 1 '89445\r\n' 'too large number'
  run staircase 2147483647 1
  expect "staircase 2147483647 1" 1 '2147483647\r\n' 'too large number'
  run staircase 1 1
  expect "staircase 1 1" 1 '1\r\n' 'too small number'
}

# validate NAME STATUS OUT ERR < STREAM
validate() {
  "$WINE" "$bin/validator.exe" >"$tmp/out" 2>"$tmp/err"
  status=$?
  expect "$@"
}

validator() {
  ok='header 3: 1 ADD, 1 DEL, 1 FIND; values 1..1; 0 DEL of an absent value\r\n'
  printf '3\nADD 1\nDEL 1\nFIND\n' | validate "LF stream" 0 "$ok" ''
  printf '3\r\nADD 1\r\nDEL 1\r\nFIND\r\n' | validate "CR LF stream" 0 "$ok" ''
  "$WINE" "$bin/funnel.exe" 9 7 >"$tmp/stream"
  validate "funnel 9 7" 0 'header 9: 6 ADD, 0 DEL, 3 FIND; values 34000..102003; 0 DEL of an absent value\r\n' '' \
    <"$tmp/stream"
  printf '1\r\nFIND\n' | validate "CR LF, then LF" 1 '' 'line 2: LF line end in a CR LF stream\r\n'
  printf '2\nFIND\r\nFIND\n' | validate "LF, then CR LF" 1 '' 'line 2: CR LF line end in an LF stream\r\n'
}

case $check in
goldens | errors | validator) "$check" ;;
*)
  echo "usage: check.sh goldens|errors|validator BINDIR GOLDEN_DIR" >&2
  exit 2
  ;;
esac
[ "$faults" -eq 0 ]
