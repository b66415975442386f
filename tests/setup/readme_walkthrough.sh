#!/usr/bin/env bash
# Follows README.md's "Setting up a board" word for word: every sh block of the
# section, in order, in one shell, from an empty home directory, on a terminal of
# its own (tmux), since the last step opens the door for a local caller. Succeeds
# when that caller is at the door's main prompt (and leaves with Q).
#   readme_walkthrough.sh README.md BIN_DIR
set -euo pipefail
readme=$1
bin=$2
prompt='Quillpost Door Command ->'

work=$(mktemp -d /tmp/quill-readme-XXXXXX)
socket=quill-readme-$$
finish() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
mkdir "$work/home"

# The section's sh blocks, one after another.
awk '
  /^## / { inside = ($0 == "## Setting up a board") ; next }
  inside && /^```sh$/ { block = 1; next }
  inside && block && /^```$/ { block = 0; next }
  inside && block { print }
' "$readme" >"$work/steps.sh"
if ! grep -q . "$work/steps.sh"; then
  echo "no sh blocks in the section Setting up a board of $readme" >&2
  exit 1
fi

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
echo "the walkthrough ended well"
