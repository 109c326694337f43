#!/usr/bin/env bash
# Installs the build into a fresh prefix and starts the installed desk once, offscreen, with a
# registry and data folder of its own: the desk, the tools, the libraries and the desktop entry
# must stand where the install rule puts them, and the first start must register the libraries
# from the installed folder.
#
#   install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install_test: $*" >&2; exit 1; }
for file in bin/expense-desk bin/regcomp bin/expensedb \
            share/applications/expense-desk.desktop \
            share/icons/hicolor/64x64/apps/expense-desk.png \
            lib/expense-components/Spendpanel.ocx lib/expense-components/Ledgerkit.dll \
            lib/expense-components/Echoframe.ocx lib/expense-components/Chimewatch.ocx; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
grep -q '^Exec=expense-desk' "$prefix/share/applications/expense-desk.desktop" ||
  fail "the desktop entry does not start expense-desk"

export AUTOMATION_REGISTRY="$scratch/registry.txt"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export QT_QPA_PLATFORM=offscreen
"$prefix/bin/expense-desk" --screenshot "$scratch/desk.png" 2>"$scratch/stderr" ||
  { cat "$scratch/stderr" >&2; fail "the installed desk did not start"; }
[ -s "$scratch/desk.png" ] || fail "the installed desk drew nothing"
listed="$("$prefix/bin/regcomp" list)"
for class in Spendpanel.ctlExpenseDetail Ledgerkit.ExpenseDetail Echoframe.ctlAddress \
             Chimewatch.ctlChimewatch; do
  grep -q "$class" <<<"$listed" || fail "the first start did not register $class: $listed"
done
grep -q "$prefix/lib/expense-components" <<<"$listed" ||
  fail "the classes are not registered from the installed folder: $listed"
# A second start registers nothing again and still starts.
"$prefix/bin/expense-desk" --screenshot "$scratch/again.png" 2>"$scratch/stderr" ||
  { cat "$scratch/stderr" >&2; fail "the second start failed"; }
echo "install_test: ok"
