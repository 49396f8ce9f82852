#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing,
# and says which ones, for which script and what each one is.
#
#   bash scripts/ensure-packages.sh NAME...
#
# A name may carry an architecture (wine32:i386); dpkg is then told to take
# packages of that architecture first.
#
# The package manager has one user at a time. On a machine that has just
# booted, the system's own updates often hold its lock for minutes, and our
# stages (or several people on one machine) may ask for packages at once. So
# this script waits for the lock instead of failing: up to
# TONECUT_PACKAGE_LOCK_WAIT seconds (default 900) in all, saying every half
# minute which process holds it. Runs of this script queue behind each other,
# and one that finds its packages installed by the run before it is done.
set -euo pipefail

lock_wait=${TONECUT_PACKAGE_LOCK_WAIT:-900}
deadline=$(($(date +%s) + lock_wait))

# The script that asked, for the messages.
caller=$(ps -o args= -p "$PPID" 2>/dev/null | grep -oE '[^ ]+\.sh' | head -n 1 || true)
caller=${caller:-the caller}

say() { echo "ensure-packages: $*"; }

missing_packages() {
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      echo "$package"
    fi
  done
}

mapfile -t missing < <(missing_packages "$@")
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  say "$caller needs packages that are not installed: ${missing[*]}; install them as root:" >&2
  say "  apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

# What apt and dpkg print when another process holds one of their locks.
lock_messages='Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock|locked by another process'

# Runs a package manager command, and runs it again while it fails because
# another process holds the package manager's lock, until the wait is over.
# Prints the command's output as it comes, less the lock errors.
run_when_unlocked() {
  local log status now holder last_note=0
  log=$(mktemp)
  while true; do
    set +e
    "$@" 2>&1 | tee "$log" | { grep --line-buffered -vE "$lock_messages" || true; }
    status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -eq 0 ] || ! grep -qE "$lock_messages" "$log"; then
      rm -f "$log"
      return "$status"
    fi
    holder=$(grep -oE 'held by process [0-9]+( \([^)]*\))?|process with pid [0-9]+' "$log" | head -n 1 || true)
    holder=${holder:+, $holder}
    now=$(date +%s)
    if [ "$now" -ge "$deadline" ]; then
      say "gave up after ${lock_wait} s waiting for the package manager's lock${holder}." >&2
      say "Run this again when that process has ended, or wait longer with TONECUT_PACKAGE_LOCK_WAIT=SECONDS." >&2
      rm -f "$log"
      return 1
    fi
    if [ $((now - last_note)) -ge 30 ]; then
      say "the package manager is busy (its lock is taken${holder}); waiting, up to $((deadline - now)) s more"
      last_note=$now
    fi
    sleep 3
  done
}

# One run at a time: a second run waits here for the first, then looks again.
mkdir -p /run/lock
exec 9>/run/lock/tonecut-ensure-packages.lock
if ! flock -n 9; then
  say "another run of this script is installing packages; waiting for it"
  remaining=$((deadline - $(date +%s)))
  if ! flock -w "$((remaining > 0 ? remaining : 0))" 9; then
    say "gave up after ${lock_wait} s waiting for the other run (TONECUT_PACKAGE_LOCK_WAIT=SECONDS waits longer)" >&2
    exit 1
  fi
  mapfile -t missing < <(missing_packages "$@")
  if [ ${#missing[@]} -eq 0 ]; then
    say "the other run installed what $caller needs"
    exit 0
  fi
fi

say "$caller needs packages that are not installed: ${missing[*]}; installing them with apt-get"

foreign=()
for package in "${missing[@]}"; do
  [[ $package == *:i386 ]] && foreign+=("$package")
done
if [ ${#foreign[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  reason=""
  if printf '%s\n' "${foreign[@]}" | grep -q '^wine32:'; then
    reason=" (wine32 is Wine's loader for 32-bit Windows programs, such as the tests of the 32-bit tonecut.dll)"
  fi
  say "adding the i386 architecture to dpkg (dpkg --add-architecture i386) for ${foreign[*]}${reason}"
  run_when_unlocked dpkg --add-architecture i386
fi

say "updating the package lists (apt-get update)"
run_when_unlocked apt-get update -qq

for package in "${missing[@]}"; do
  description=$(apt-cache show --no-all-versions "$package" 2>/dev/null |
    sed -n 's/^Description\(-en\)\?: //p' | head -n 1 || true)
  say "  $package${description:+: $description}"
done
run_when_unlocked env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
say "installed ${missing[*]}"
