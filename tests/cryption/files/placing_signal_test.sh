#!/usr/bin/env bash
# A replacing batch of many files interrupted twice, or killed, at moments spread over its
# run: afterwards every .qvl file opens. After two interrupts it opens with the key in its key
# file and nothing hidden is left, since the second one never ends the program while files
# are placed; after a kill it opens with that key or with its earlier one, kept beside it
# under a hidden name.
# Usage: placing_signal_test.sh path/to/vesquin
set -euo pipefail
program=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Every a.dat.qvl of the folder decodes to its a.dat with the key in a_key.txt, or where
# hidden files are allowed, with one of them.
check() {
    python3 - "$1" "$2" <<'EOF'
import os, sys
folder, hidden_allowed = sys.argv[1], sys.argv[2] == "hidden"
names = os.listdir(folder)
hidden = [n for n in names if n.startswith(".")]
if hidden and not hidden_allowed:
    sys.exit("left behind: " + " ".join(sorted(hidden)[:5]))
candidates = set()
for name in hidden:
    with open(os.path.join(folder, name), "rb") as f:
        candidates.add(f.read())
def decoded(data, key):
    out = bytearray(data)
    for i in range(0, len(out), 4):
        out[i] ^= key[i % len(key)] - ord("0")
    return bytes(out)
bad = []
for name in names:
    if not name.endswith(".dat.qvl"):
        continue
    stem = name[:-len(".dat.qvl")]
    with open(os.path.join(folder, name), "rb") as f:
        encrypted = f.read()
    with open(os.path.join(folder, stem + ".dat"), "rb") as f:
        plain = f.read()
    with open(os.path.join(folder, stem + "_key.txt"), "rb") as f:
        keys = {f.read()} | candidates
    if not any(len(k) == 14 and decoded(encrypted, k) == plain for k in keys):
        bad.append(name)
if bad:
    sys.exit(f"{len(bad)} outputs open with no key beside them, such as {bad[0]}")
EOF
}

mkdir set
for index in $(seq 1000); do
    printf 'file %s of a set replaced at once, every fourth byte changed\n' "$index" >"set/f$index.dat"
done
"$program" --encrypt set/*.dat >/dev/null
check set none || fail "the first encryption: see above"

for delay in 0.02 0.05 0.08 0.1 0.12 0.15 0.2 0.3 0.4; do
    # A new second, so that each run's key differs from the one before.
    sleep 1
    "$program" --encrypt --replace set/*.dat >out.txt 2>err.txt &
    pid=$!
    sleep "$delay"
    kill -TERM "$pid" 2>/dev/null || true
    sleep 0.01
    kill -TERM "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    check set none || fail "after two interrupts $delay s in (status $status): see above"
    # A run stopped before its end says so: it never ends with 0 and fewer files.
    lines=$(grep -c $'^encrypted\t' out.txt || true)
    if [ "$status" = 0 ] && [ "$lines" != 1000 ]; then
        fail "status 0 after an interrupt, with $lines of 1000 done"
    fi
    if [ "$status" = 1 ]; then
        grep -q 'stopped on request' err.txt || fail "a stop not told: $(tail -3 err.txt)"
    fi

    sleep 1
    "$program" --encrypt --replace set/*.dat >/dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" || true
    check set hidden || fail "after a kill $delay s in: see above"
    # What a kill left hidden is an earlier key or output, or a new file not yet placed: once
    # a whole run has placed every file again, it may go.
    "$program" --encrypt --replace set/*.dat >/dev/null
    find set -name '.*' -delete
done
echo "1 passed, 0 failed"
