#!/usr/bin/env bash
# Installs a build into a temporary prefix as a packager would, checks that every file lands where the
# desktop looks for it, and validates the desktop entry and the AppStream metainfo.
#   check-install.sh <build folder>
set -euo pipefail
build="$1"
id=com.quillmark.desktop
prefix="$(mktemp -d /tmp/qm-install.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

problems=()
[ -x "$prefix/bin/quillmark" ] || problems+=("bin/quillmark is missing or not executable")
merge=libexec/quillmark/quillmark-index-merge
[ -x "$prefix/$merge" ] || problems+=("$merge is missing or not executable")
for file in share/applications/$id.desktop share/metainfo/$id.metainfo.xml share/icons/hicolor/scalable/apps/$id.svg; do
  [ -s "$prefix/$file" ] || problems+=("$file is missing")
done
for size in 16 24 32 48 64 128 256 512; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  if [ ! -s "$icon" ]; then
    problems+=("the ${size}x${size} icon is missing")
    continue
  fi
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  read -r -a dims <<<"$(od -An -tu1 -j16 -N8 "$icon")"
  width=$(((dims[0] << 24) | (dims[1] << 16) | (dims[2] << 8) | dims[3]))
  height=$(((dims[4] << 24) | (dims[5] << 16) | (dims[6] << 8) | dims[7]))
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || problems+=("the ${size}x${size} icon is ${width}x${height}")
done
# Anything else installed would be a file nobody asked a packager to ship.
extra=$(cd "$prefix" && find . -type f ! -path ./bin/quillmark ! -path "./$merge" ! -path "./share/applications/$id.desktop" \
  ! -path "./share/metainfo/$id.metainfo.xml" ! -path "./share/icons/hicolor/*/apps/$id.*" | sort)
[ -z "$extra" ] || problems+=("unexpected files installed: $extra")
if ((${#problems[@]})); then
  printf 'install check: %s\n' "${problems[@]}"
  exit 1
fi

desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
echo "install check: the program, its merge program, its entry, metainfo and $(find "$prefix/share/icons" -type f | wc -l) icons installed and valid"
