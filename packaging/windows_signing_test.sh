#!/usr/bin/env bash
# Packs the Windows build with a throw-away code-signing certificate and checks that the
# installer and both programs in the zip carry a signature that verifies against it, and
# not against another certificate; the password stays out of CPack's output. Under Wine, the
# uninstaller that the installer writes carries the signature too.
# Usage: windows_signing_test.sh BUILD_DIR VERSION
set -euo pipefail
build_dir=$1
version=$2
scratch=$(mktemp -d)
trap '"$(dirname "$0")/../tests/windows/wine.sh" "$scratch/prefix" --stop >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

make_certificate() { # name
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Vesquin test $1" \
        -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
        -keyout "$scratch/$1.key" -out "$scratch/$1.pem" 2>/dev/null
}
make_certificate signer
make_certificate stranger
password=password-$RANDOM$RANDOM
printf '%s\n' "$password" >"$scratch/password"
openssl pkcs12 -export -inkey "$scratch/signer.key" -in "$scratch/signer.pem" \
    -out "$scratch/signer.p12" -passout "file:$scratch/password"

VESQUIN_SIGN_PKCS12=$scratch/signer.p12 VESQUIN_SIGN_PASSWORD_FILE=$scratch/password \
    cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack could not sign and pack"; }
grep -qF "$password" "$scratch/cpack.log" && fail "cpack's output shows the password"

name=vesquin-$version-windows-x86_64
unzip -q "$scratch/out/$name.zip" -d "$scratch/zip"
for file in "$scratch/out/$name.exe" "$scratch/zip/$name/bin/vesquin.exe" "$scratch/zip/$name/bin/vesquin.com"; do
    osslsigncode verify -CAfile "$scratch/signer.pem" -in "$file" >"$scratch/verify.log" 2>&1 ||
        { cat "$scratch/verify.log" >&2; fail "$(basename "$file") is not signed by the certificate"; }
    if osslsigncode verify -CAfile "$scratch/stranger.pem" -in "$file" >/dev/null 2>&1; then
        fail "$(basename "$file") verifies against a certificate that did not sign it"
    fi
done
echo "ok: the installer and both programs are signed and verify"

# The uninstaller exists only once the installer has written it: installed under Wine, in a
# prefix of the test's own, when Wine is here.
wine=$(dirname "$0")/../tests/windows/wine.sh
if ! command -v wine64 >/dev/null && [ ! -x /usr/lib/wine/wine64 ]; then
    echo "note: no Wine, the uninstaller's signature is not checked"
    exit 0
fi
"$wine" "$scratch/prefix" "$scratch/out/$name.exe" /S /CurrentUser >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; fail "the signed installer did not install"; }
uninstaller=$(find "$scratch/prefix/drive_c/users" -path '*/Programs/Vesquin/Uninstall.exe' | head -n 1)
[ -n "$uninstaller" ] || fail "the install wrote no Uninstall.exe"
osslsigncode verify -CAfile "$scratch/signer.pem" -in "$uninstaller" >"$scratch/verify.log" 2>&1 ||
    { cat "$scratch/verify.log" >&2; fail "Uninstall.exe is not signed by the certificate"; }

echo "ok: the uninstaller that the installer writes is signed too"
