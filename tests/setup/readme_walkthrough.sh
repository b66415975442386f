#!/usr/bin/env bash
# Follows README.md word for word, from an empty home directory, each program on
# a terminal of its own (tmux), typing what the README says to type:
# 1. "Setting up a board": every sh block of the section, in order, in one shell;
#    the last step opens the door for a local caller, who reaches the door's main
#    prompt and leaves with Q.
# 2. "Calling the demo board": its first block (scripts/demo --remote, from the
#    source tree, with the programs already built and a board of the test's own)
#    takes calls; the telnet block calls in and says goodbye; the ztelnet block
#    calls in and downloads with rz.
# 3. "For callers": the first block reads that packet and makes the QWK packet;
#    a stand-in for the reader (which is interactive) leaves its reply packet
#    where MultiMail would; the second block makes the door's reply packet, which
#    the ztelnet caller uploads with sz, and the door posts it.
# Part 2 listens on 127.0.0.1 port 2323 as the README says: in a network
# namespace of its own where that is allowed (as root), so that other runs on
# the machine do not meet it.
#   readme_walkthrough.sh README.md BIN_DIR
set -euo pipefail
readme=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
bin=$2
source_tree=$(dirname "$readme")
prompt='Quillpost Door Command ->'

if [ -z "${QUILL_WALKTHROUGH_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  export QUILL_WALKTHROUGH_NETNS=1
  exec unshare -n bash -c 'ip link set lo up && exec bash "$@"' bash "$0" "$readme" "$bin"
fi

work=$(mktemp -d /tmp/quill-readme-XXXXXX)
socket=quill-readme-$$
finish() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
mkdir "$work/home"

# The sh blocks of a section: all of them one after another, or only the k-th.
blocks() {
  awk -v section="## $1" -v wanted="${2:-0}" '
    /^## / { inside = ($0 == section); next }
    inside && /^```sh$/ { block = 1; ++count; next }
    inside && block && /^```$/ { block = 0; next }
    inside && block && (wanted == 0 || wanted == count) { print }
  ' "$readme"
}
section_blocks() {
  blocks "$@" >"$3"
  if ! grep -q . "$3"; then
    echo "no sh block ${2:-} in the section $1 of $readme" >&2
    exit 1
  fi
}
section_blocks "Setting up a board" 0 "$work/steps.sh"

# The steps run on the terminal with nothing of this shell's environment but the
# programs' place; their end and its status are recorded beside them, and the
# terminal stays for a look at what they showed.
cat >"$work/run.sh" <<END
cd "$work/home"
env -i HOME="$work/home" PATH="$bin:/usr/bin:/bin" TERM=xterm bash -eu "$work/steps.sh"
echo \$? >"$work/status"
exec sleep 600
END
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "bash $work/run.sh"

# Waits (up to 60 s) until the text is on the terminal or the steps ended.
screen() { tmux -L "$socket" capture-pane -p -S -300 2>/dev/null || true; }
wait_for() {
  for _ in $(seq 600); do
    if screen | grep -qF "$1"; then return 0; fi
    if [ -e "$work/status" ]; then return 1; fi
    sleep 0.1
  done
  return 1
}

if ! wait_for "$prompt"; then
  echo "the door's main prompt did not come (status $(cat "$work/status" 2>/dev/null)); the terminal showed:" >&2
  screen >&2
  exit 1
fi
echo "a local caller is at the door's main prompt:"
screen | grep -F "$prompt"

# The caller leaves; the door file brings the board back and the steps end.
tmux -L "$socket" send-keys Q Enter
for _ in $(seq 600); do
  [ -e "$work/status" ] && break
  sleep 0.1
done
status=$(cat "$work/status" 2>/dev/null || echo "none")
if [ "$status" != 0 ]; then
  echo "the steps ended with status $status; the terminal showed:" >&2
  screen >&2
  exit 1
fi
echo "the walkthrough of Setting up a board ended well"

# ---------------------------------------------------------------------------
# 2. Calling the demo board. Each program gets a window of its own; the shell
# around a block has nothing of this one's environment but the programs' place
# (and, for the demo, where the programs and its board are).
section_blocks "Calling the demo board" 1 "$work/server.sh"
section_blocks "Calling the demo board" 2 "$work/telnet.sh"
section_blocks "Calling the demo board" 3 "$work/ztelnet.sh"
section_blocks "For callers" 1 "$work/read.sh"
section_blocks "For callers" 2 "$work/reply.sh"
mkdir "$work/caller"
clean_env=(env -i HOME="$work/home" PATH="$bin:/usr/bin:/bin" TERM=xterm)
window() {  # NAME DIRECTORY SCRIPT [VARIABLE=VALUE ...]
  local name=$1 dir=$2 script=$3
  shift 3
  tmux -L "$socket" new-window -d -n "$name" \
    "cd '$dir' && ${clean_env[*]} $* bash -eu '$script'; echo \"[ended: \$?]\"; exec sleep 600"
}
window_screen() { tmux -L "$socket" capture-pane -p -t ":$1" -S -3000 2>/dev/null || true; }
# Waits (up to 60 s) until the window shows the text at least COUNT times.
window_wait() {  # NAME TEXT [COUNT]
  for _ in $(seq 600); do
    if [ "$(window_screen "$1" | grep -cF -- "$2")" -ge "${3:-1}" ]; then return 0; fi
    sleep 0.1
  done
  echo "window $1 never showed \"$2\" (${3:-1} times); it showed:" >&2
  window_screen "$1" >&2
  exit 1
}
keys() { tmux -L "$socket" send-keys -t ":$1" "${@:2}"; }

window server "$source_tree" "$work/server.sh" \
  QUILL_DEMO_BIN="$bin" QUILL_DEMO_BOARD="$work/demo-board"
window_wait server "Call in with: telnet 127.0.0.1 2323"

window telnet "$work/caller" "$work/telnet.sh"
window_wait telnet "$prompt"
keys telnet G Enter
window_wait telnet "Thanks for calling, JOHN!"
echo "a telnet caller reached the door's main prompt and said goodbye"
# The next caller is JOHN DOE again once node 1 is free: its lock is let go
# when the node's door chain has ended, a moment after the goodbye.
for _ in $(seq 600); do
  flock -n "$work/demo-board/node1.lock" true && break
  sleep 0.1
done

window ztelnet "$work/caller" "$work/ztelnet.sh"
window_wait ztelnet "$prompt"
keys ztelnet "D 0 A Y N" Enter
window_wait ztelnet "Which Protocol would you like"
keys ztelnet Z Enter
window_wait ztelnet "Ready to send SAMPLE.ML"
keys ztelnet C-@
window_wait ztelnet "zssh >"
keys ztelnet rz Enter
window_wait ztelnet "Updating last read pointers..."
if [ ! -f "$work/caller/SAMPLE.ml" ]; then
  echo "rz left no SAMPLE.ml; the caller's directory holds: $(ls "$work/caller")" >&2
  exit 1
fi
echo "a ztelnet caller downloaded SAMPLE.ml"

# ---------------------------------------------------------------------------
# 3. For callers, in the caller's directory.
run_block() {  # SCRIPT
  if ! (cd "$work/caller" && "${clean_env[@]}" bash -eu "$1") >"$work/block.out" 2>&1; then
    echo "the block $(basename "$1") of For callers failed:" >&2
    cat "$work/block.out" >&2
    exit 1
  fi
}
run_block "$work/read.sh"
[ -f "$work/caller/SAMPLE.QWK" ] || { echo "to-qwk left no SAMPLE.QWK" >&2; exit 1; }
echo "quillmail read the packet and made SAMPLE.QWK"

# The reader's reply packet, as MultiMail leaves it: ~/mmail/up/sample.rep, a
# ZIP of SAMPLE.MSG (block 0 the board's id, then a header and one text block).
field() { LC_ALL=C printf "%-$2.$2s" "$1"; }
{
  field SAMPLE 128
  printf ' '
  field 0 7
  field 01-05-27 8
  field 10:00 5
  field ALL 25
  field "JOHN DOE" 25
  field "From the README" 25
  field "" 12
  field 0 8
  field 2 6
  printf '\341\000\000\001\000 '
  field "$(printf 'Posted from a QWK reader.\343')" 128
} >"$work/SAMPLE.MSG"
mkdir -p "$work/home/mmail/up"
(cd "$work" && zip -q "$work/home/mmail/up/sample.rep" SAMPLE.MSG)
run_block "$work/reply.sh"
[ -f "$work/caller/SAMPLE.REP" ] || { echo "from-qwk left no SAMPLE.REP" >&2; exit 1; }
echo "quillmail made the door's reply packet SAMPLE.REP"

keys ztelnet "U" Enter
window_wait ztelnet "Which Protocol would you like" 2
keys ztelnet Z Enter
window_wait ztelnet "Ready to receive SAMPLE.REP"
keys ztelnet C-@
window_wait ztelnet "zssh >" 2
keys ztelnet "sz SAMPLE.REP" Enter
window_wait ztelnet "Message Left: Main Board #"
keys ztelnet G Enter
window_wait ztelnet "Thanks for calling, JOHN!"
echo "the ztelnet caller uploaded SAMPLE.REP and the door posted it"
echo "the walkthrough ended well"
