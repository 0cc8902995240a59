#!/usr/bin/env bash
# The command line for scripts, as a process without any display: its lines on standard
# output, its exit statuses, keys from key files and from standard input, names that are not
# UTF-8 or begin with a dash, folders, the questions without a terminal, and an interrupt in
# the middle of a file.
# Usage: batch_command_test.sh path/to/vesquin
set -euo pipefail
program=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# The lines of a run's standard output that report a file; the console trace shares it.
reports() {
    grep -aE $'^(encrypted|decrypted|failed|cancelled)\t' "$1" || true
}
# Runs the program without a display; its reports in $out, standard error in $err,
# exit status in $status.
vesquin() {
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$program" "$@" \
        >"$scratch/.out" 2>"$scratch/.err" </dev/null || status=$?
    out=$(reports "$scratch/.out")
    err=$(cat "$scratch/.err")
}
expect_status() {
    [ "$status" = "$1" ] || fail "exit status $status, not $1; out: $out; err: $err"
}
tab=$'\t'

# Encryption: one line each, in order, with the output and the key that the key file holds.
mkdir enc && cd enc
printf 'first' >a.txt
printf 'not UTF-8' >$'bad\xff.txt'
printf 'dash' >-dash.txt
vesquin --encrypt a.txt $'bad\xff.txt' -- -dash.txt
expect_status 0
expected="encrypted${tab}a.txt${tab}a.txt.qvl${tab}$(cat a_key.txt)
encrypted${tab}bad"$'\xff'".txt${tab}bad"$'\xff'".txt.qvl${tab}$(cat $'bad\xff_key.txt')
encrypted${tab}-dash.txt${tab}-dash.txt.qvl${tab}$(cat -- -dash_key.txt)"
[ "$out" = "$expected" ] || fail "encryption printed: $out"
grep -Eq '^[0-9]{14}$' <<<"$(cat a_key.txt)" || fail "a_key.txt: $(cat a_key.txt)"
[ "$(grep -o 'action successful' log.txt | wc -l)" = 3 ] || fail "log.txt: $(cat log.txt)"

# Decryption with each key file beside its .qvl file, then with the key from standard input.
mkdir ../plain && mv a.txt $'bad\xff.txt' -- -dash.txt ../plain/
vesquin --decrypt a.txt.qvl $'bad\xff.txt.qvl' -- -dash.txt.qvl
expect_status 0
[ "$(head -n 1 <<<"$out")" = "decrypted${tab}a.txt.qvl${tab}a.txt" ] || fail "decryption printed: $out"
for name in a.txt $'bad\xff.txt' -dash.txt; do
    cmp -s -- "$name" "../plain/$name" || fail "$name is not decrypted back"
done
rm a.txt
status=0
env -u DISPLAY "$program" --decrypt --key-file - a.txt.qvl <a_key.txt >/dev/null 2>&1 || status=$?
expect_status 0
cmp -s a.txt ../plain/a.txt || fail "a key from standard input does not decrypt"
cd ..

# A file that fails stops no other; its line says so and the status is 1.
mkdir mixed && cd mixed
printf 'one' >one.txt
printf 'two' >two.txt
vesquin --encrypt one.txt missing.txt two.txt
expect_status 1
[ "$(cut -f 1,2 <<<"$out")" = "encrypted${tab}one.txt
failed${tab}missing.txt
encrypted${tab}two.txt" ] || fail "a failure among others printed: $out"
grep -q "missing.txt" <<<"$err" || fail "the failure is not on standard error: $err"
# Each side refuses the other's files.
vesquin --decrypt one.txt
expect_status 1
[ "$out" = "failed${tab}one.txt" ] || fail "--decrypt of a plain file printed: $out"
# Without a terminal a question is answered "keep": a wrong key leaves the existing file.
cp one.txt one.bak
printf '99999999999999' >wrong_key.txt
vesquin --decrypt --key-file wrong_key.txt one.txt.qvl
expect_status 1
[ "$out" = "cancelled${tab}one.txt.qvl" ] || fail "a declined replacement printed: $out"
cmp -s one.txt one.bak || fail "a kept file was changed"
vesquin --decrypt --replace --key-file wrong_key.txt one.txt.qvl
expect_status 0
cmp -s one.txt one.bak && fail "--replace kept the file"
printf '12345' >short_key.txt
vesquin --decrypt --key-file short_key.txt one.txt.qvl
expect_status 1
grep -q "short_key.txt" <<<"$err" || fail "a short key file is not named: $err"
cd ..

# A folder with --recursive: its files and those below it, not the log nor the .qvl files'
# own key files; --decrypt takes the .qvl files among them.
mkdir -p tree/sub && cd tree
printf 'x' >b.txt
printf 'y' >sub/c.txt
printf 'log' >log.txt
ln -s b.txt link.txt
vesquin --encrypt --recursive .
expect_status 0
[ "$(cut -f 2 <<<"$out")" = "./b.txt
./sub/c.txt" ] || fail "--encrypt --recursive took: $out"
rm b.txt sub/c.txt
vesquin --decrypt --recursive .
expect_status 0
[ "$(cut -f 1,3 <<<"$out")" = "decrypted${tab}./b.txt
decrypted${tab}./sub/c.txt" ] || fail "--decrypt --recursive took: $out"
[ "$(cat b.txt)" = x ] || fail "b.txt is not back"
cd ..

# Errors in the arguments: the error, the hint, status 2, and nothing done.
while IFS='|' read -r pattern arguments; do
    # shellcheck disable=SC2086
    vesquin $arguments
    expect_status 2
    grep -Eq -- "$pattern" <<<"$err" || fail "vesquin $arguments said: $err"
    grep -q "^Try 'vesquin --help'\.$" <<<"$err" || fail "vesquin $arguments gave no hint: $err"
done <<'CASES'
^vesquin: --encrypt and --decrypt exclude each other$|--encrypt --decrypt x
^vesquin: --key-file is for --decrypt$|--encrypt --key-file k x
^vesquin: no FILE to encrypt$|--encrypt
^vesquin: Unknown option 'bogus'\.$|--encrypt --bogus x
^vesquin: Unknown option 'dash.txt'\.$|--encrypt -dash.txt
^vesquin: Missing value after '--key-file'\.$|--decrypt x.qvl --key-file
^vesquin: --replace and --keep exclude each other$|--decrypt --replace --keep x.qvl
^vesquin: --keep needs --encrypt or --decrypt$|--keep x
CASES
[ ! -e x.qvl ] && [ ! -e log.txt ] || fail "a usage error did something"

# An interrupt in the middle of a file cancels it as the window's cancel does, and the files
# after it are not begun. A sparse input takes long enough to read that the interrupt comes
# while its job streams: the trace's "start wri" says it has begun.
mkdir interrupted && cd interrupted
truncate -s 64G big.bin
printf 'after' >after.txt
env -u DISPLAY "$program" --encrypt big.bin after.txt >out.txt 2>err.txt &
pid=$!
until grep -q '^start wri :' out.txt 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || fail "the job ended before it was interrupted: $(cat out.txt err.txt)"
    sleep 0.05
done
# Room for a group's open files was made before the interrupts' thread began, since growing
# the descriptor table with a second thread waits for every processor each time it doubles.
if [ "$(ulimit -Hn)" = unlimited ] || [ "$(ulimit -Hn)" -ge 1024 ]; then
    table=$(awk '/^FDSize:/ { print $2 }' "/proc/$pid/status")
    [ "$table" -ge 1024 ] || fail "the descriptor table holds $table, not a group's files"
fi
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 1 ] || fail "an interrupted batch exited with $status: $(cat err.txt)"
[ "$(reports out.txt)" = "cancelled${tab}big.bin" ] || fail "the interrupt printed: $(cat out.txt)"
grep -qF "[Errno 125] Operation canceled" log.txt || fail "log.txt: $(cat log.txt)"
[ "$(ls -A | sort | tr '\n' ' ')" = "after.txt big.bin err.txt log.txt out.txt " ] ||
    fail "an interrupt left: $(ls -A)"
cd ..

echo "ok: --encrypt, --decrypt, keys, failures, questions, --recursive, usage errors, an interrupt"
