#!/usr/bin/env bash
# A program in a console window of its own (started from Explorer, or given a
# file dropped on it) waits for Enter after its last line, so that the
# player can read it; started from cmd, or with its output redirected, it
# ends at once. Wine gives a program started from a terminal a console of
# its own, as Explorer does, so a pseudo-terminal (script) stands in for that
# window here; under `cmd /c` the program shares cmd's console.
#   check_console_window.sh WINE FOLDER
# FOLDER holds brovik.exe, tesmar.exe and the sample images.
set -euo pipefail
wine=$1
folder=$(realpath "$2")
fail() {
  echo "FAIL: $*"
  exit 1
}
prompt="Press Enter to close this window."
scratch=$(mktemp -d)
pid=
cleanup() {
  exec 3>&-
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# What the terminal shows, without Wine's cursor codes (a space is a move
# one column right).
screen() {
  perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$scratch/screen"
}

# Runs COMMAND in FOLDER in a new pseudo-terminal whose keys are written to
# descriptor 3.
start_in_terminal() {
  rm -f "$scratch/keys" "$scratch/screen"
  mkfifo "$scratch/keys"
  (cd "$folder" && exec script -qec "$1" /dev/null <"$scratch/keys" >"$scratch/screen") &
  pid=$!
  exec 3>"$scratch/keys"
}

# 0 once the terminal shows TEXT; 1 when the program ended without it or a
# minute went by.
wait_for_text() {
  local i
  for ((i = 0; i < 600; i++)); do
    screen | grep -qF "$1" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  screen | grep -qF "$1"
}

# The program's exit status once it ends by itself (within a minute), or 124.
wait_for_end() {
  local i status=0
  for ((i = 0; i < 600; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || status=$?
      pid=
      exec 3>&-
      return $status
    fi
    sleep 0.1
  done
  return 124
}

# The last line before the prompt is the tool's own last line; a second
# later the window is still open, and Enter closes it.
expect_held() {
  local command=$1 last=$2 expected_status=$3 status=0
  wait_for_text "$prompt" || fail "$command: no '$prompt' in its own window: $(screen)"
  screen | grep -B1 -xF "$prompt" | head -1 | grep -qE "$last" ||
    fail "$command: the prompt does not follow '$last': $(screen)"
  sleep 1
  kill -0 "$pid" 2>/dev/null || fail "$command: ended without waiting for Enter"
  printf '\r' >&3
  wait_for_end || status=$?
  [ "$status" -eq "$expected_status" ] || fail "$command: status $status after Enter: $(screen)"
}

# Ends by itself, keys left unsent, without the prompt.
expect_not_held() {
  local command=$1 status=0
  wait_for_end || status=$?
  [ "$status" -eq 0 ] || fail "$command: status $status (124: still waiting): $(screen)"
  ! screen | grep -qxF "$prompt" || fail "$command: waited for Enter: $(screen)"
}

cd "$folder"
for exe in brovik tesmar; do
  start_in_terminal "$wine ./$exe.exe --overwrite"
  expect_held "$exe.exe" '^completed!$' 0
done

# A failure stays on the screen too.
start_in_terminal "$wine ./brovik.exe missing.d88"
expect_held "brovik.exe missing.d88" '^ERROR: ' 1

# The line that answers the question leaves its end unread: that does not
# close the window.
start_in_terminal "$wine ./brovik.exe"
wait_for_text "overwrite ? (Y or N): " || fail "brovik.exe did not ask: $(screen)"
printf 'y\r' >&3
expect_held "brovik.exe, answered y" '^completed!$' 0

start_in_terminal "$wine cmd /c tesmar.exe --overwrite"
expect_not_held "cmd /c tesmar.exe"
screen | grep -qxF "completed!" || fail "cmd /c tesmar.exe printed: $(screen)"

start_in_terminal "$wine ./brovik.exe --overwrite >redirected.txt"
expect_not_held "brovik.exe >redirected.txt"
[ "$(cat redirected.txt)" = "completed!" ] || fail "redirected output: $(cat redirected.txt)"
rm -f redirected.txt
echo "console windows ok"
