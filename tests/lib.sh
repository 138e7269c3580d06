# shellcheck shell=sh
# lib.sh: the opening of the test scripts, which each sources first, as
#   . "$(dirname "$0")/lib.sh"
# with the path from the script's own folder. It sets -u, makes a temporary
# directory $tmp, removed when the script exits, and starts the count of
# faults: fault MESSAGE... prints "FAULT: MESSAGE" on standard error and
# counts one. A script ends with [ "$faults" -eq 0 ], so that it exits 1
# if there was any.
set -u
# shellcheck disable=SC2034 # for the scripts that source this
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
faults=0

fault() {
  printf 'FAULT: %s\n' "$*" >&2
  faults=$((faults + 1))
}
