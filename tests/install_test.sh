#!/bin/bash
# brovik as installed: "cmake --install" into a temporary prefix, the
# installed program, the bash completion driven the way bash drives it,
# the zsh and fish scripts parsed by their shells, the manual page through
# the formatter's lint, and the Debian package's control fields and
# contents. No browser involved.
#
#   install_test.sh <build dir> <source dir> <version>
set -u
build=$1
src=$2
version=$3

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect <what> <expected> <actual>
expect() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2
  fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

# --- cmake --install ---------------------------------------------------
if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  fail "cmake --install"
  exit 1
fi
expect "installed files" \
  "bin/brovik
share/bash-completion/completions/brovik
share/fish/vendor_completions.d/brovik.fish
share/man/man1/brovik.1
share/zsh/site-functions/_brovik" \
  "$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)"

bin=$prefix/bin/brovik
expect "version" "brovik $version" "$("$bin" version)"
expect "--version" "brovik $version" "$("$bin" --version)"
"$bin" help >"$tmp/help" || fail "help status"

# The subcommand words as the usage text lists them.
subcommands=$(sed -n '/^Subcomandos:$/,/^$/s/^  \([a-z-]*\) .*/\1/p' "$tmp/help")
expect "usage lists version and completion last" "version
completion" "$(echo "$subcommands" | tail -2)"
[ "$(echo "$subcommands" | wc -l)" -ge 10 ] || fail "too few subcommands in the usage text"

# The flags of a subcommand as its -h listing shows them, --name, sorted.
flags_of() {
  "$bin" "$1" -h 2>&1 | sed -n 's/^  -\([a-z-]*\).*/--\1/p' | sort
}

# "brovik completion SHELL" prints what is installed.
for pair in bash:share/bash-completion/completions/brovik zsh:share/zsh/site-functions/_brovik \
  fish:share/fish/vendor_completions.d/brovik.fish; do
  "$bin" completion "${pair%%:*}" | cmp -s - "$prefix/${pair#*:}" ||
    fail "brovik completion ${pair%%:*} differs from the installed script"
done

# --- bash completion ---------------------------------------------------
work=$tmp/work
mkdir -p "$work/sub dir" "$work/shots"
touch "$work/shot.png" "$work/shot two.png" "$work/notes.txt"
# complete WORD... : the replies for the last word, sorted, one a line.
bash_complete() {
  (cd "$work" && bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
    _brovik
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/brovik" "$@") | sort
}
expect "complete -p" "complete -F _brovik brovik" \
  "$(bash --norc --noprofile -c 'source "$1"; complete -p brovik' _ "$prefix/share/bash-completion/completions/brovik")"
expect "subcommand words" "$( (echo "$subcommands"; echo help) | sort)" "$(bash_complete brovik '')"
expect "subcommand prefix" "wait-element
wait-js
wait-load
wait-network-idle
wait-text
wait-url" "$(bash_complete brovik wait-)"
# Every subcommand completes exactly the flags its listing shows.
for sub in $subcommands; do
  expect "flags of $sub" "$(flags_of "$sub")" "$(bash_complete brovik "$sub" --)"
done
expect "flags after a value" "--full-page" "$(bash_complete brovik screenshot --out x.png --fu)"
files="notes.txt
shot two.png
shot.png
shots
sub dir"
expect "files after --out" "$files" "$(bash_complete brovik screenshot --out '')"
expect "files after -out" "$files" "$(bash_complete brovik har-record -out '')"
expect "files after --out=" "$files" "$(bash_complete brovik screenshot --out =)"
expect "files after --out=sh" "shot two.png
shot.png
shots" "$(bash_complete brovik screenshot --out = sh)"
expect "files after batch --file" "$files" "$(bash_complete brovik batch --file '')"
expect "directories after --user-data-dir" "shots
sub dir" "$(bash_complete brovik launch --user-data-dir '')"
expect "nothing after a free value" "" "$(bash_complete brovik navigate --url '')"
expect "nothing after an int" "" "$(bash_complete brovik wait-load --timeout '')"
expect "shells after completion" "bash
fish
zsh" "$(bash_complete brovik completion '')"
expect "unknown subcommand" "" "$(bash_complete brovik nope --)"

# --- zsh and fish --------------------------------------------------------
zsh -n "$prefix/share/zsh/site-functions/_brovik" || fail "zsh -n _brovik"
fish --no-execute "$prefix/share/fish/vendor_completions.d/brovik.fish" || fail "fish --no-execute brovik.fish"
# fish answers a command line's completions itself.
fish_complete() {
  (cd "$work" && fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
    "$prefix/share/fish/vendor_completions.d/brovik.fish" "$1") | cut -f1 | sort
}
expect "fish: subcommand words" "$( (echo "$subcommands"; echo help) | sort)" "$(fish_complete 'brovik ')"
expect "fish: flags of screenshot" "$(flags_of screenshot)" "$(fish_complete 'brovik screenshot --')"
expect "fish: files after --out" "notes.txt
shot two.png
shot.png
shots/
sub dir/" "$(fish_complete 'brovik screenshot --out ')"
expect "fish: directories after --user-data-dir" "shots/
sub dir/" "$(fish_complete 'brovik launch --user-data-dir ')"
expect "fish: nothing after a free value" "" "$(fish_complete 'brovik navigate --url ')"
expect "fish: shells after completion" "bash
fish
zsh" "$(fish_complete 'brovik completion ')"
for sub in $subcommands; do
  grep -q "^complete -c brovik -n __fish_use_subcommand -a $sub " "$prefix/share/fish/vendor_completions.d/brovik.fish" ||
    fail "fish: no $sub"
  grep -q "^        $sub)$" "$prefix/share/zsh/site-functions/_brovik" || fail "zsh: no $sub"
done

# --- manual page -----------------------------------------------------------
man=$prefix/share/man/man1/brovik.1
lint=$(groff -man -ww -z -Tutf8 "$man" 2>&1)
expect "groff -ww -z" "" "$lint"
if command -v mandoc >/dev/null; then
  expect "mandoc -T lint" "" "$(mandoc -T lint -W warning "$man" 2>&1)"
fi
expect "sections" "NAME
SYNOPSIS
DESCRIPTION
EXIT STATUS
ENVIRONMENT
EXAMPLES
SEE ALSO" "$(sed -n 's/^\.SH //p' "$man")"
for sub in $subcommands; do
  grep -qx "\.SS $(echo "$sub" | sed 's/-/\\\\-/g')" "$man" || fail "manual page: no subsection $sub"
  for flag in $(flags_of "$sub"); do
    grep -qF "\\fB$(echo "$flag" | sed 's/-/\\-/g')\\fR" "$man" || fail "manual page: no $flag ($sub)"
  done
done
grep -qF '(default 9222)' "$man" || fail "manual page: no defaults"

# --- Debian package --------------------------------------------------------
if deb=$("$src/scripts/package" "$build" "$tmp/deb" 2>"$tmp/package.log"); then
  arch=$(dpkg --print-architecture)
  expect "package name" "$tmp/deb/brovik_${version}_${arch}.deb" "$deb"
  expect "control fields" "Package: brovik
Version: $version
Architecture: $arch
Recommends: chromium" "$(dpkg-deb -f "$deb" Package Version Architecture Recommends)"
  expect "no run-time dependency" "" "$(dpkg-deb -f "$deb" Depends Pre-Depends)"
  expect "package contents" "./usr/bin/brovik
./usr/share/bash-completion/completions/brovik
./usr/share/fish/vendor_completions.d/brovik.fish
./usr/share/man/man1/brovik.1.gz
./usr/share/zsh/vendor-completions/_brovik" \
    "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)"
  expect "package owner" "root/root" "$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)"
  dpkg-deb -x "$deb" "$tmp/root"
  readelf -l "$tmp/root/usr/bin/brovik" | grep -q INTERP && fail "packaged program is not static"
  expect "packaged program" "brovik $version" "$("$tmp/root/usr/bin/brovik" version)"
  zcat "$tmp/root/usr/share/man/man1/brovik.1.gz" | cmp -s - "$man" || fail "packaged manual page differs"
else
  cat "$tmp/package.log" >&2
  fail "scripts/package"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "install test: all passed"
