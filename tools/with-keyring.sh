#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked throwaway keyring and a temporary
# HOME, so tests of the credential store never touch the user's own secrets.
set -euo pipefail
export QM_REAL_HOME="${HOME:-}"
tmp_home="$(mktemp -d /tmp/qm-keyring-home.XXXXXX)"
trap 'rm -rf "$tmp_home"' EXIT
export HOME="$tmp_home"
export XDG_DATA_HOME="$tmp_home/.local/share" XDG_CONFIG_HOME="$tmp_home/.config" XDG_CACHE_HOME="$tmp_home/.cache"
export XDG_RUNTIME_DIR="$tmp_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The npm cache stays where it was, so `npx` needs no network.
export npm_config_cache="${npm_config_cache:-$QM_REAL_HOME/.npm}"
# Not exec'd: the temporary home is removed when the command ends.
dbus-run-session -- bash -c '
  eval "$(printf "throwaway" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" >/dev/null
  export GNOME_KEYRING_CONTROL
  exec "$@"
' bash "$@"
