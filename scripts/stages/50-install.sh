#!/usr/bin/env bash
# The installed library: installs build/ci (built by 10-unit.sh) into a
# temporary prefix and builds a small C host against it, once through the
# CMake package and once through pkg-config, and runs both.
set -euo pipefail
cd "${TONECUT_ROOT:-$(dirname "$0")/../..}"
bash scripts/ensure-packages.sh gcc cmake make pkg-config
if [ ! -f build/ci/CMakeCache.txt ]; then
  cmake --preset ci >/dev/null
fi
cmake --build --preset ci -j "${TONECUT_JOBS:-$(nproc)}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install build/ci --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libtonecut.so' -print -quit)")
for file in include/tonecut/tonecut.h bin/tonecut; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
soname=$(readelf -d "$libdir/libtonecut.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ -e "$libdir/$soname" ] || { echo "no file for the SONAME '$soname'"; exit 1; }
echo "installed into $prefix (SONAME $soname)"

echo "--- CMake package"
cmake -S tests/install/cmake -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake-build/convert_page"

echo "--- pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046  # the flags are meant to split into words
cc -std=c99 -Wall -Wextra -Werror -o "$work/convert_page" tests/install/convert_page.c \
  $(pkg-config --cflags --libs tonecut)
LD_LIBRARY_PATH=$libdir "$work/convert_page"

echo "--- the installed tool"
"$prefix/bin/tonecut" --version
for file in share/man/man1/tonecut.1 share/bash-completion/completions/tonecut; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
if command -v man >/dev/null; then
  warnings=$(man --warnings -l "$prefix/share/man/man1/tonecut.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "the man page has faults: $warnings"; exit 1; }
fi

echo "--- bash completion"
# shellcheck disable=SC1091  # the installed file
completions=$(bash -c 'source "$1"; COMP_WORDS=(tonecut -f p); COMP_CWORD=2; _tonecut; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/tonecut")
[ "$completions" = "png pbm pdf" ] || { echo "-f p completes to '$completions'"; exit 1; }
completions=$(bash -c 'source "$1"; COMP_WORDS=(tonecut --dp); COMP_CWORD=1; _tonecut; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/tonecut")
[ "$completions" = "--dpi" ] || { echo "--dp completes to '$completions'"; exit 1; }
# Page files in any case and directories, with extglob off as in a plain bash
# (bash -c, no bash-completion package).
pages=$work/pages
mkdir -p "$pages/scans"
touch "$pages/a.png" "$pages/B.TIF" "$pages/c.jpeg" "$pages/notes.txt"
completions=$(cd "$pages" && bash -c 'source "$1"; COMP_WORDS=(tonecut ""); COMP_CWORD=1; _tonecut
  printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' _ "$prefix/share/bash-completion/completions/tonecut")
[ "$completions" = "B.TIF a.png c.jpeg scans " ] || { echo "page files complete to '$completions'"; exit 1; }
echo "completes formats, options and page files"

echo "--- the README's install commands, in a fresh clone of the committed tree"
# Exactly as written but for the prefix, which stays in the temporary
# directory instead of /usr/local.
commands=$(sed -n '/<!-- install -->/,/<!-- \/install -->/p' README.md | sed -n '/^```sh$/,/^```$/p' | sed '1d;$d')
[ -n "$commands" ] || { echo "no install commands in the README"; exit 1; }
git clone -q "$PWD" "$work/clone"
readmePrefix=$work/readme-prefix
(
  cd "$work/clone"
  export CMAKE_BUILD_PARALLEL_LEVEL=${TONECUT_JOBS:-$(nproc)}
  while IFS= read -r command; do
    [ -n "$command" ] || continue
    case $command in
      "cmake --install "*) command="$command --prefix $readmePrefix" ;;
    esac
    echo "+ $command"
    eval "$command" >/dev/null
  done <<<"$commands"
)
"$readmePrefix/bin/tonecut" --version
[ -e "$readmePrefix/share/man/man1/tonecut.1" ] || { echo "the README's install has no man page"; exit 1; }

echo "--- the README's install into a user's prefix, in the same clone, with a home of its own"
commands=$(sed -n '/<!-- user-install -->/,/<!-- \/user-install -->/p' README.md | sed -n '/^```sh$/,/^```$/p' | sed '1d;$d')
[ -n "$commands" ] || { echo "no user-prefix install commands in the README"; exit 1; }
mkdir "$work/home"
(cd "$work/clone" && HOME=$work/home bash -euo pipefail -c "$commands"$'\n[ "$(command -v tonecut)" = "$HOME/.local/bin/tonecut" ]')
for file in bin/tonecut lib/libtonecut.so share/man/man1/tonecut.1 share/bash-completion/completions/tonecut; do
  [ -e "$work/home/.local/$file" ] || { echo "the user-prefix install has no $file"; exit 1; }
done

echo "--- the README's first command, in the same clone"
said=$(cd "$work/clone" && TONECUT_JOBS=${TONECUT_JOBS:-$(nproc)} bash scripts/convert-examples.sh 2>&1) ||
  { echo "$said"; echo "scripts/convert-examples.sh failed"; exit 1; }
tool=$(sed -n 's/^the tool: //p' <<<"$said")
[ -x "$tool" ] || { echo "$said"; echo "scripts/convert-examples.sh does not say where the tool is"; exit 1; }
ls "$work/clone/out/examples/"*.bmp >/dev/null
echo "$tool converted $(ls "$work/clone/out/examples" | wc -l) examples"
