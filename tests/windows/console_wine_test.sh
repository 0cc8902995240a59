#!/usr/bin/env bash
# The console companion under Wine: vesquin.com is built for the console and vesquin.exe for
# the desktop; "vesquin" in Command Prompt runs vesquin.com, which prints --help and
# --version in full before the next command runs, into redirected output too.
# Usage: console_wine_test.sh VERSION PROGRAM_FOLDER WINE...
set -euo pipefail
version=$1
folder=$2
shift 2
wine=("$@")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

subsystem() { x86_64-w64-mingw32-objdump -p "$folder/$1" | sed -nE 's/^Subsystem.*\((.*)\)$/\1/p'; }
[ "$(subsystem vesquin.com)" = "Windows CUI" ] || fail "vesquin.com is not a console program"
[ "$(subsystem vesquin.exe)" = "Windows GUI" ] || fail "vesquin.exe is not a desktop program"

# The command's output, then the line of the command after it, as Command Prompt wrote them.
in_order() { # arguments of vesquin
    (cd "$folder" && "${wine[@]}" cmd /c "vesquin $* & echo next command") </dev/null 2>&1 | tr -d '\r'
}

got=$(in_order --version) || fail "Command Prompt could not run vesquin --version: $got"
[ "$got" = "vesquin $version"$'\n'"next command" ] || fail "vesquin --version gave: $got"

got=$(in_order --help) || fail "Command Prompt could not run vesquin --help: $got"
[ "$(head -n 1 <<<"$got")" = "Usage: vesquin [options] [FILE...]" ] || fail "vesquin --help began: $got"
[ "$(tail -n 1 <<<"$got")" = "next command" ] || fail "vesquin --help ended after the next command: $got"
grep -q -- '--version' <<<"$got" || fail "vesquin --help lists no --version: $got"
echo "ok: vesquin.com answers --help and --version in order"

# /? is Windows' way to ask for the help.
got=$(in_order /?) || fail "Command Prompt could not run vesquin /?: $got"
[ "$(head -n 1 <<<"$got")" = "Usage: vesquin [options] [FILE...]" ] || fail "vesquin /? began: $got"
[ "$(tail -n 1 <<<"$got")" = "next command" ] || fail "vesquin /? ended after the next command: $got"
echo "ok: vesquin /? prints the help"

# The companion is small and carries no window toolkit.
size=$(stat -c %s "$folder/vesquin.com")
[ "$size" -lt $((8 * 1024 * 1024)) ] || fail "vesquin.com is $size bytes"
if x86_64-w64-mingw32-objdump -p "$folder/vesquin.com" | grep -qi 'qt6\|QWidget'; then
    fail "vesquin.com carries Qt"
fi
echo "ok: vesquin.com is $size bytes, without Qt"

# Batches in a folder of their own, run as a person types them in Command Prompt.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A batch file keeps the quotes as typed, which a command line handed on from here would not;
# only the result lines are kept, not the trace.
run() { # lines of a batch file, run in the work folder
    printf '@echo off\r\n%s\r\n' "$1" >"$work/t.cmd"
    (cd "$work" && "${wine[@]}" cmd /c t.cmd) </dev/null 2>"$work/.stderr" | tr -d '\r' |
        grep -E $'^(encrypted|decrypted|failed|cancelled|found)\t|^found '
}
winwork=$(cd "$work" && "${wine[@]}" cmd /c cd </dev/null | tr -d '\r\n')
cp "$folder/vesquin.com" "$work/"

# Unquoted patterns are expanded, in order; a quoted one is a name; one that matches nothing
# stays as it is.
printf a >"$work/b.pdf"
printf b >"$work/a.PDF"
printf c >"$work/a.pdfx"
got=$(run 'vesquin --encrypt *.pdf "*.pdf" none*.pdf' | cut -f 1,2) && fail "a missing file passed"
want=$'encrypted\ta.PDF\nencrypted\tb.pdf\nfailed\t*.pdf\nfailed\tnone*.pdf'
[ "$got" = "$want" ] || fail "*.pdf gave: $got"
[ ! -e "$work/a.pdfx.qvl" ] || fail "*.pdf took a.pdfx (by its short name)"
grep -qF 'cannot open *.pdf' "$work/.stderr" || fail "the quoted pattern: $(cat "$work/.stderr")"
echo "ok: unquoted wildcards are expanded, quoted ones and those without a match are kept"

# An upper-case .QVL is decrypted: the file system and Explorer take it for .qvl.
printf 'upper' >"$work/UP.TXT"
run 'vesquin --encrypt UP.TXT' >/dev/null
mv "$work/UP.TXT.qvl" "$work/UP.TXT.QVL"
rm "$work/UP.TXT"
got=$(run 'vesquin --decrypt UP.TXT.QVL') || fail "UP.TXT.QVL was not decrypted: $got"
[ "$(cat "$work/UP.TXT")" = upper ] || fail "UP.TXT.QVL gave back: $(cat "$work/UP.TXT")"
echo "ok: UP.TXT.QVL is decrypted"

# \\?\ names exactly the file it names; an ordinary path that Windows would change is refused,
# as are device names, and nothing is written for them.
mkdir "$work/d"
printf 'dotted' >"$work/d/both."
printf 'plain' >"$work/d/both"
got=$(run "vesquin --encrypt \\\\?\\$winwork\\d\\both.") || fail "\\\\?\\ both.: $got"
[ "$(cut -f 2,3 <<<"$got")" = "\\\\?\\$winwork\\d\\both."$'\t'"\\\\?\\$winwork\\d\\both..qvl" ] ||
    fail "the result line is not the path as typed: $got"
[ -f "$work/d/both..qvl" ] && [ ! -e "$work/d/both.qvl" ] || fail "\\\\?\\ both. did not encrypt both.: $(ls "$work/d")"
rm "$work/d/both..qvl" "$work/d/both_key.txt"
got=$(run 'vesquin --encrypt d\both. NUL.txt CON') && fail "refused names passed: $got"
for said in 'cannot open d\both.: Windows drops the dots and spaces' \
    'cannot open NUL.txt: NUL.txt is a name that Windows keeps for a device' \
    'cannot open CON: CON is a name that Windows keeps for a device'; do
    grep -qF "$said" "$work/.stderr" || fail "no '$said' in: $(cat "$work/.stderr")"
done
[ "$(ls "$work/d")" = "$(printf 'both\nboth.')" ] || fail "a refused name left: $(ls "$work/d")"
echo "ok: \\\\?\\ paths are used as given, names Windows would change are refused"

# Result lines carry paths as Windows writes them, for `for /f`: a folder's files joined
# with \, no backslash doubled.
mkdir -p "$work/many/sub"
printf 1 >"$work/many/f1.txt"
printf 2 >"$work/many/sub/f2.txt"
got=$(run "vesquin --encrypt --recursive $winwork\\many" | cut -f 2,3)
want="$winwork\\many\\f1.txt"$'\t'"$winwork\\many\\f1.txt.qvl"$'\n'"$winwork\\many\\sub\\f2.txt"$'\t'"$winwork\\many\\sub\\f2.txt.qvl"
[ "$got" = "$want" ] || fail "--recursive gave: $got"
got=$(run 'vesquin --decrypt many\sub\*.qvl' | cut -f 2,3)
[ "$got" = 'many\sub\f2.txt.qvl'$'\t''many\sub\f2.txt' ] || fail "many\sub\*.qvl gave: $got"
got=$(run "for /f \"tokens=1,2 delims=	\" %%a in ('vesquin --decrypt $winwork\\many\\f1.txt.qvl') do if exist \"%%b\" echo found %%b")
[ "$got" = "found $winwork\\many\\f1.txt.qvl" ] || fail "for /f read: $got"
echo "ok: result lines hold native paths"

# A console in code page 437 shows the names (Wine hands the console's characters to the
# terminal as UTF-8; UTF-8 bytes written to it would be read in code page 437 and show as
# "caf├⌐"); redirected, the lines are UTF-8 bytes.
printf 'x' >"$work/café résumé.txt"
screen=$(cd "$work" && script -qec "${wine[*]} cmd /c 'chcp 437 >nul & vesquin --encrypt caf*.txt'" /dev/null </dev/null) ||
    fail "no terminal run: $screen"
grep -qF 'café résumé.txt' <<<"$screen" || fail "the console showed: $(cat -A <<<"$screen")"
grep -qF 'caf├⌐' <<<"$screen" && fail "the console showed UTF-8 bytes as code page 437: $screen"
rm "$work/café résumé.txt.qvl" "$work/café résumé_key.txt"
got=$(run 'chcp 437 >nul & vesquin --encrypt caf*.txt' | cut -f 2)
[ "$got" = 'café résumé.txt' ] || fail "redirected, the name is: $(cat -A <<<"$got")"
echo "ok: names are readable in a 437 console and UTF-8 when redirected"
