#!/usr/bin/env bash
# The command line for scripts, as a process without any display: only its lines on
# standard output, its exit statuses, keys from key files and from standard input, names
# that are not UTF-8 or begin with a dash, folders, a line and a reason for every file that
# does not succeed, the questions without a terminal and at one, the progress on a terminal,
# a standard output that takes no lines, a log that cannot take a record, and an interrupt
# in the middle of a file.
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
# Runs the program without a display; its standard output in $out, which holds nothing but
# the lines that report a file, standard error in $err, exit status in $status.
vesquin() {
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$program" "$@" \
        >"$scratch/.out" 2>"$scratch/.err" </dev/null || status=$?
    out=$(cat "$scratch/.out")
    err=$(cat "$scratch/.err")
    if grep -avqE $'^(encrypted|decrypted|failed|cancelled)\t' "$scratch/.out"; then
        fail "vesquin $* wrote more than its lines on standard output: $out"
    fi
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
grep -qF "vesquin: one.txt kept: it differs from what one.txt.qvl decrypts to (a wrong key?); --replace replaces it" <<<"$err" ||
    fail "a kept file is not explained: $err"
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
# while its job streams: the input's read position says it has begun (the trace waits for
# the group to be on the disk).
mkdir interrupted && cd interrupted
truncate -s 64G big.bin
printf 'after' >after.txt
env -u DISPLAY "$program" --encrypt big.bin after.txt >out.txt 2>err.txt &
pid=$!
streaming() {
    local link
    for link in /proc/"$pid"/fd/*; do
        if [ "$(readlink "$link" 2>/dev/null)" = "$PWD/big.bin" ]; then
            [ "$(awk '/^pos:/ { print $2 }' "/proc/$pid/fdinfo/${link##*/}" 2>/dev/null)" -gt 0 ] 2>/dev/null
            return
        fi
    done
    return 1
}
until streaming; do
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
[ "$(cat out.txt)" = "cancelled${tab}big.bin" ] || fail "the interrupt printed: $(cat out.txt)"
grep -qF "[Errno 125] Operation canceled" log.txt || fail "log.txt: $(cat log.txt)"
[ "$(ls -A | sort | tr '\n' ' ')" = "after.txt big.bin err.txt log.txt out.txt " ] ||
    fail "an interrupt left: $(ls -A)"
cd ..

# Key files as editors and other systems write them are read; a key that is not one is
# refused as what it is, and every file it was for gets its line. The key of k.txt is that of
# a.txt.qvl; printf's %s is that key.
mkdir keys && cd keys
printf 'plain' >a.txt
vesquin --encrypt a.txt
key=$(cat a_key.txt)
cp a.txt a.plain
utf16() { # the key, in UTF-16 with the byte-order mark of $1
    python3 -c 'import sys; sys.stdout.buffer.write(sys.argv[2].encode(sys.argv[1]))' "$1" $'\ufeff'"$key"$'\r\n'
}
while IFS='|' read -r name source result pattern; do
    rm -rf k.txt a.txt
    case $source in
        folder) mkdir k.txt ;;
        fifo) mkfifo k.txt ;;
        missing) ;;
        utf-16-*) utf16 "$source" >k.txt ;;
        # shellcheck disable=SC2059 # the table's format writes the key as each case has it
        *) printf -- "$source" "$key" >k.txt ;;
    esac
    vesquin --decrypt --key-file k.txt a.txt.qvl a.txt.qvl
    if [ "$result" = decrypted ]; then
        expect_status 0
        cmp -s a.txt a.plain || fail "$name: a.txt is not decrypted back"
    else
        expect_status 1
        [ "$out" = "failed${tab}a.txt.qvl"$'\n'"failed${tab}a.txt.qvl" ] || fail "$name: printed $out"
        [ "$(grep -cE "^vesquin: cannot decrypt a\.txt\.qvl: $pattern$" <<<"$err")" = 2 ] ||
            fail "$name: said $err"
        [ ! -e a.txt ] || fail "$name: a.txt was written"
    fi
done <<'CASES'
bare|%s|decrypted|
line end|%s\n|decrypted|
CRLF|%s\r\n|decrypted|
CR|%s\r|decrypted|
UTF-8 mark, spaces and CRLF|\xef\xbb\xbf %s \r\n|decrypted|
tabs|\t%s\t\n|decrypted|
UTF-16 little-endian|utf-16-le|decrypted|
UTF-16 big-endian|utf-16-be|decrypted|
too short|12345\n|failed|the key in k\.txt is not 14 characters
letters|abcdefghijklmn|failed|the key in k\.txt holds "a" at position 1, which is not a decimal digit
a letter among digits|1234567890123x|failed|the key in k\.txt holds "x" at position 14, which is not a decimal digit
junk past the limit|%0300d|failed|the key in k\.txt is longer than 256 bytes, which no key is
folder|folder|failed|cannot read the key from k\.txt: Is a directory
FIFO|fifo|failed|cannot read the key from k\.txt: it is not a regular file \(--key-file - reads standard input\)
missing|missing|failed|cannot read the key from k\.txt: No such file or directory
CASES
# Standard input is read as a key file is, and no more of it than a key file: an endless
# input is refused within a small memory.
rm -rf k.txt a.txt
status=0
printf '\xef\xbb\xbf%s\r\n' "$key" | "$program" --decrypt --key-file - a.txt.qvl >/dev/null 2>&1 || status=$?
expect_status 0
cmp -s a.txt a.plain || fail "a key with a mark from standard input does not decrypt"
rm a.txt
# A sanitizer's shadow memory takes more address space than the cap allows any program.
cap=65536
(ulimit -v "$cap" && "$program" --version >/dev/null 2>&1) || cap=unlimited
status=0
(ulimit -v "$cap" && head -c 1G /dev/zero | "$program" --decrypt --key-file - a.txt.qvl \
    >.out 2>.err) || status=$?
expect_status 1
[ "$(cat .out)" = "failed${tab}a.txt.qvl" ] || fail "an endless key printed: $(cat .out)"
grep -q "the key in standard input is longer than 256 bytes" .err || fail "an endless key: $(cat .err)"
# A key file beside its file that is missing or a folder; a missing input is named before
# the key that would decrypt it.
mv a_key.txt saved_key.txt
vesquin --decrypt a.txt.qvl
expect_status 1
[ "$out" = "failed${tab}a.txt.qvl" ] || fail "a missing key file printed: $out"
grep -q "^vesquin: cannot decrypt a.txt.qvl: cannot read the key from a_key.txt: No such file" <<<"$err" ||
    fail "a missing key file: $err"
mkdir a_key.txt
vesquin --decrypt a.txt.qvl
expect_status 1
[ "$out" = "failed${tab}a.txt.qvl" ] || fail "a folder at the key file printed: $out"
grep -q "cannot read the key from a_key.txt: Is a directory" <<<"$err" || fail "a folder at the key file: $err"
for key_file in "" "--key-file=saved_key.txt"; do
    vesquin --decrypt $key_file missing.qvl
    expect_status 1
    [ "$out" = "failed${tab}missing.qvl" ] || fail "a missing input printed: $out"
    grep -q "missing.qvl: No such file or directory" <<<"$err" || fail "a missing input ($key_file): $err"
    grep -q "_key.txt" <<<"$err" && fail "a missing input names a key file first: $err"
done
cd ..

# A subfolder that cannot be listed is named on its line; the others are still taken. Root
# lists any folder, so the run drops to an ordinary user where it can.
mkdir -p walk/t/locked walk/t/open
printf 'x' >walk/t/open/f.txt
printf 'y' >walk/t/locked/g.txt
chmod 000 walk/t/locked
as_user=()
if [ "$(id -u)" = 0 ]; then
    chmod 755 "$scratch"
    chown -R 65534:65534 walk
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
status=0
(cd walk && env -u DISPLAY "${as_user[@]}" "$program" --encrypt --recursive t >../.out 2>../.err) || status=$?
chmod 755 walk/t/locked
out=$(cat .out)
expect_status 1
[ "$(cut -f 1,2 <<<"$out")" = "failed${tab}t/locked
encrypted${tab}t/open/f.txt" ] || fail "an unlistable subfolder printed: $out"
grep -q "^vesquin: cannot list t/locked: Permission denied$" .err || fail "an unlistable subfolder: $(cat .err)"

# A standard output that takes no lines (a full disk, a reader gone) stops the batch as an
# interrupt does, says so, and exits 1: a script's results are never silently lost.
# The files of one folder are put in place together, before their lines are written.
mkdir -p full/a full/b && cd full
printf '1' >a/one.txt
printf '2' >b/two.txt
vesquin_to() { # where standard output goes, then the arguments
    local to=$1
    shift
    status=0
    python3 - "$to" "$program" "$@" <<'PYTHON' 2>.err || status=$?
import os, subprocess, sys
to, command = sys.argv[1], sys.argv[2:]
if to == "closed pipe":
    reader, writer = os.pipe()
    os.close(reader)
    output = writer
else:
    output = os.open(to, os.O_WRONLY)
sys.exit(subprocess.run(command, stdout=output, stdin=subprocess.DEVNULL).returncode)
PYTHON
    err=$(cat .err)
}
for to in /dev/full "closed pipe"; do
    rm -f ./*/*.qvl ./*/*_key.txt
    vesquin_to "$to" --encrypt a/one.txt b/two.txt
    expect_status 1
    grep -q "^vesquin: cannot write to standard output (.*): stopped" <<<"$err" || fail "$to: $err"
    [[ -e a/one.txt.qvl && -e a/one_key.txt ]] || fail "$to: the file in hand was not put in place"
    [ ! -e b/two.txt.qvl ] || fail "$to: a file after the lost line was put in place"
done
cd ..

# A log that cannot take the record fails the file before anything is put in place.
mkdir limit && cd limit
printf 'x' >a.txt
head -c 8192 /dev/zero | tr '\0' r >log.txt
status=0
(ulimit -f 8 && "$program" --encrypt a.txt >../.out 2>../.err) || status=$?
expect_status 1
[ "$(cat ../.out)" = "failed${tab}a.txt" ] || fail "a full log printed: $(cat ../.out)"
grep -q "cannot append to the activity log log.txt: File too large" ../.err || fail "a full log: $(cat ../.err)"
[ "$(ls)" = "a.txt
log.txt" ] || fail "a full log left: $(ls)"
cd ..

# At a terminal: a question waits for its answer, and Ctrl+C answers it at once; the
# progress says which file of how many and how far, and is gone at the end. Neither appears
# where standard error is not a terminal.
mkdir terminal && cd terminal
printf 'plain' >q.txt
"$program" --encrypt q.txt >/dev/null 2>&1
cp q.txt q.plain
printf '99999999999999' >wrong_key.txt
head -c 3000000 /dev/urandom >big.bin
at_terminal() { # what to type at the question (or at $PROMPT), or "-"; then the arguments
    status=0
    python3 - "$@" <<'PYTHON' >.out 2>.err || status=$?
import fcntl, os, pty, select, subprocess, sys, termios, time
typed, command = sys.argv[1], sys.argv[2:]
prompt = os.environ.get("PROMPT", "[r/K] ").encode()
master, slave = pty.openpty()
def own_terminal():
    # Ctrl+C typed at a terminal interrupts the programs of the session it belongs to.
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
child = subprocess.Popen(command, stdin=slave, stderr=slave, stdout=subprocess.PIPE,
                         preexec_fn=own_terminal)
os.close(slave)
seen = b""
def read_for(seconds, until=None):
    global seen
    end = time.monotonic() + seconds
    while time.monotonic() < end and (until is None or until not in seen):
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                seen += os.read(master, 4096)
            except OSError:
                break
        elif child.poll() is not None:
            break
if typed != "-":
    read_for(30, prompt)
    if prompt not in seen:
        sys.exit("no question: %r" % seen)
    os.write(master, typed.encode())
try:
    out, _ = child.communicate(timeout=30)
except subprocess.TimeoutExpired:
    child.kill()
    sys.exit("the question still waits: %r" % seen)
read_for(0.5)
sys.stdout.buffer.write(out)
sys.stderr.buffer.write(seen)
sys.exit(child.returncode)
PYTHON
    out=$(cat .out)
    err=$(cat .err)
}
at_terminal $'\x03' "$program" --decrypt --key-file wrong_key.txt q.txt.qvl
expect_status 1
[ "$out" = "cancelled${tab}q.txt.qvl" ] || fail "Ctrl+C at the question printed: $out; said $err"
cmp -s q.txt q.plain || fail "Ctrl+C at the question changed q.txt"
at_terminal $'r\n' "$program" --decrypt --key-file wrong_key.txt q.txt.qvl
expect_status 0
[ "$out" = "decrypted${tab}q.txt.qvl${tab}q.txt" ] || fail "r at the question printed: $out; said $err"
cmp -s q.txt q.plain && fail "r at the question kept q.txt"
# A key typed at the terminal; Ctrl+C there ends the wait for it.
rm q.txt
PROMPT='Key: ' at_terminal "$(cat q_key.txt)"$'\n' "$program" --decrypt --key-file - q.txt.qvl
expect_status 0
[ "$out" = "decrypted${tab}q.txt.qvl${tab}q.txt" ] || fail "a typed key printed: $out; said $err"
cmp -s q.txt q.plain || fail "a typed key did not decrypt q.txt"
PROMPT='Key: ' at_terminal $'\x03' "$program" --decrypt --key-file - q.txt.qvl
expect_status 1
[ -z "$out" ] || fail "Ctrl+C at the key printed: $out"
printf 'small' >small.txt
at_terminal - "$program" --encrypt big.bin small.txt
expect_status 0
grep -aqE '\[1/2\] big\.bin [0-9]+%' <<<"$err" || fail "no progress at a terminal: $err"
[[ "${err##*%}" == $'\r\e[K'* ]] || fail "the progress is not cleared at the end: $err"
rm big.bin.qvl
vesquin --encrypt big.bin
expect_status 0
[[ "$err" != *%* && "$err" != *$'\r'* ]] || fail "progress where standard error is not a terminal: $err"
cd ..

echo "ok: only lines on standard output, keys, a line and a reason for each failure, questions, --recursive, progress, usage errors, lost output, a full log, an interrupt"
