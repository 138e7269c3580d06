#!/bin/sh
# check.sh CHECK BINDIR GOLDEN_DIR: runs the Windows builds in BINDIR under
# $WINE and checks one thing about them. CHECK is one of:
#   goldens    every run of GOLDEN_DIR/digests writes its golden bytes, each
#              LF as CR LF
#   errors     every run of GOLDEN_DIR/errors, the table the POSIX tests read
#              too, gives its status and messages, each \n as CR LF
#   writes     a write that fails, on a full device, a closed standard output
#              or past a file-size limit, ends the run with status 1 and
#              "NAME: write error: REASON", after only whole lines
#   validator  the validator accepts LF and CR LF streams and rejects a mixture
# It prints each fault and exits 1 if there was any. Every case runs in this
# shell, never on a side of a pipe, so that each fault reaches the count.
# shellcheck source=SCRIPTDIR/../lib.sh
. "$(dirname "$0")/../lib.sh"
check=$1 bin=$2 golden=$3
: "${WINE:=wine}"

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

# Prints TEXT with each \n made CR LF; no other escape is used.
text() {
  printf '%s' "$1" | awk '{ gsub(/\\n/, "\r\n"); printf "%s", $0 }'
}

# expect NAME STATUS OUT ERR: the last run's status and the exact bytes of its
# two streams, each given as for text().
expect() {
  text "$3" >"$tmp/want_out"
  text "$4" >"$tmp/want_err"
  [ "$status" -eq "$2" ] || fault "$1: status $status, expected $2"
  cmp -s "$tmp/out" "$tmp/want_out" || fault "$1: standard output is '$(od -An -c "$tmp/out" | tr -s ' \n' ' ')'"
  cmp -s "$tmp/err" "$tmp/want_err" || fault "$1: standard error is '$(od -An -c "$tmp/err" | tr -s ' \n' ' ')'"
}

# The lines of TABLE in GOLDEN_DIR that are neither blank nor comments, into
# $tmp/table; a table that cannot be read or holds no case is a fault.
table() {
  grep -v -e '^#' -e '^$' "$golden/$1" >"$tmp/table"
  [ -s "$tmp/table" ] || fault "the table $golden/$1 cannot be read or holds no case"
}

goldens() {
  table digests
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

# PROGRAM [ARG...] | STATUS | OUT | ERR, each field trimmed of blanks.
errors() {
  table errors
  sed 's/ *| */|/g' "$tmp/table" >"$tmp/cases"
  while IFS='|' read -r cmd want_status want_out want_err; do
    case $want_status in
    '' | *[!0-9]*)
      fault "not PROGRAM [ARG...] | STATUS | OUT | ERR: $cmd"
      continue
      ;;
    esac
    # shellcheck disable=SC2086 # the program and its arguments, split
    set -f && set -- $cmd && set +f
    run "$@"
    expect "$cmd" "$want_status" "$want_out" "$want_err"
  done <"$tmp/cases"
}

# Each generator's standard output on a device that is always full, closed,
# and into a file that may grow to 1,536 bytes, which cuts a line of each
# run. The reasons are those that Wine's C runtime gives: past the limit, as
# on a full file system, it reports EINVAL. The bytes before the cut must be
# those of the whole run.
writes() {
  for p in funnel seesaw staircase; do
    "$WINE" "$bin/$p.exe" 87000 1 >/dev/full 2>"$tmp/err" </dev/null
    status=$?
    : >"$tmp/out"
    expect "$p 87000 1 >/dev/full" 1 '' "$p: write error: No space left on device\n"
    "$WINE" "$bin/$p.exe" 9 1 2>"$tmp/err" </dev/null >&-
    status=$?
    expect "$p 9 1 >&-" 1 '' "$p: write error: Bad file descriptor\n"
    run "$p" 87000 1
    head -c 1536 "$tmp/out" >"$tmp/head"
    sh -c 'trap "" XFSZ; ulimit -f 3; exec "$@"' sh "$WINE" "$bin/$p.exe" 87000 1 >"$tmp/cut" 2>"$tmp/err" </dev/null
    status=$?
    : >"$tmp/out"
    name="$p 87000 1 past 1,536 bytes"
    expect "$name" 1 '' "$p: write error: Invalid argument\n"
    cmp -s "$tmp/cut" "$tmp/head" || fault "$name: $(wc -c <"$tmp/cut") bytes, not the first 1,536 of the run"
    [ "$(tail -c 1 "$tmp/cut")" != "" ] || fault "$name: the limit should cut a line"
  done
}

# validate NAME STATUS OUT ERR STREAM: the validator on STREAM, the bytes of
# a printf %b argument, or a file's when STREAM is a path.
validate() {
  if [ -f "$5" ]; then
    cp "$5" "$tmp/stream"
  else
    printf '%b' "$5" >"$tmp/stream"
  fi
  "$WINE" "$bin/validator.exe" <"$tmp/stream" >"$tmp/out" 2>"$tmp/err"
  status=$?
  expect "$1" "$2" "$3" "$4"
}

validator() {
  ok='header 3: 1 ADD, 1 DEL, 1 FIND; values 1..1; 0 DEL of an absent value\n'
  validate "LF stream" 0 "$ok" '' '3\nADD 1\nDEL 1\nFIND\n'
  validate "CR LF stream" 0 "$ok" '' '3\r\nADD 1\r\nDEL 1\r\nFIND\r\n'
  "$WINE" "$bin/funnel.exe" 9 7 >"$tmp/funnel" </dev/null
  validate "funnel 9 7" 0 'header 9: 6 ADD, 0 DEL, 3 FIND; values 34000..102003; 0 DEL of an absent value\n' '' \
    "$tmp/funnel"
  validate "CR LF, then LF" 1 '' 'line 2: LF line end in a CR LF stream\n' '1\r\nFIND\n'
  validate "LF, then CR LF" 1 '' 'line 2: CR LF line end in an LF stream\n' '2\nFIND\r\nFIND\n'
}

case $check in
goldens | errors | writes | validator) "$check" ;;
*)
  echo "usage: check.sh goldens|errors|writes|validator BINDIR GOLDEN_DIR" >&2
  exit 2
  ;;
esac
[ "$faults" -eq 0 ]
