#!/usr/bin/env bash
# vyrsim browse in a real terminal (tmux): the volume menu, a directory, MemRuleCheck.efi run
# with its report on screen, ESC back to the same listing, ESC out of the browser.
#   browse_terminal_test.sh VYRSIM SOURCE_DIR
# Exit 77 (skipped) when tmux is not installed.
set -uo pipefail
vyrsim=$1
source_dir=$2
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }

work=$(mktemp -d)
socket="vyr-browse-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/stick/TOOLS" "$work/out"
"$source_dir/tests/file_browser/make_test_app.sh" "$work/stick/TOOLS/MemRuleCheck.efi"
printf 'not an application' >"$work/stick/README.TXT"

tmux -L "$socket" new-session -d -x 100 -y 40 \
  "cd '$source_dir' && '$vyrsim' browse --volume usb:'$work/stick' -o '$work/out'; echo VYRSIM-EXIT=\$?; sleep 30"

screen() { tmux -L "$socket" capture-pane -p; }
# Waits up to 20 s for Text on the screen.
wait_for() {
  for _ in $(seq 200); do
    if screen | grep -qF -- "$1"; then
      return 0
    fi
    sleep 0.1
  done
  echo "FAIL  \"$1\" never showed; the screen:"
  screen | sed 's/^/        /'
  exit 1
}
step() {
  echo "ok    $1"
}

wait_for "USB: Mass Storage Device, Partition 1"
wait_for "Enter=Select, ESC=Exit"
step "volume menu"
tmux -L "$socket" send-keys Enter
wait_for "<TOOLS>"
step "root listing"
tmux -L "$socket" send-keys Enter
wait_for "MemRuleCheck.efi"
wait_for "<..>"
step "TOOLS listing"
tmux -L "$socket" send-keys Down Enter
wait_for "Application execution complete"
wait_for "Press ESC to return to the menu."
# The report is longer than the screen: its start has scrolled into the pane's history.
if ! tmux -L "$socket" capture-pane -p -S - | grep -qF "Memory Map Dump"; then
  echo "FAIL  MemRuleCheck's report is not on the terminal"
  exit 1
fi
step "MemRuleCheck ran and its report shows"
tmux -L "$socket" send-keys Escape
wait_for "Enter=Select, ESC=Exit"
if screen | grep -qF "Application execution complete"; then
  echo "FAIL  the message box is still up after ESC"
  exit 1
fi
wait_for "MemRuleCheck.efi"
step "ESC returns to the same listing"
tmux -L "$socket" send-keys Escape
wait_for "VYRSIM-EXIT=0"
wait_for "application MemRuleCheck: EFI_SUCCESS"
wait_for "file handles left open: 0"
if screen | grep -qF "pool not freed"; then
  echo "FAIL  the browser left pool memory"
  exit 1
fi
step "ESC leaves the browser; nothing left allocated or open"
