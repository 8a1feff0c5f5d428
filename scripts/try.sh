#!/usr/bin/env bash
# Tries the viewer on a scratch folder against the project's fake bookstore
# (tests/support/bookstore), never touching the user's own folders:
#   - makes a sample .tmb with the store's packager and a sample EPUB
#     (scripts/make-samples.py) in the scratch documents folder;
#   - starts the bookstore on 127.0.0.1 with a certificate authority made
#     for it, which the viewer is told to trust;
#   - points the viewer's service settings at it and starts `Tamso --drive`
#     (this script's arguments go to it; --test-clock, say).
# The bookstore stops when the viewer ends; the scratch folder stays for a
# look. README.md's "Try it" has a session to type.
#
#   TAMSO_TRY_DIR  the scratch folder (default: a new /tmp/tamso-try.XXXXXX)
#   TAMSO_BINARY   the Tamso to run (default: built as scripts/run.sh does)
#
# This script's own notes go to standard error: standard output is the
# session's transcript.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The bookstore and the samples' maker are python: no byte code of theirs
# goes into the source tree.
export PYTHONDONTWRITEBYTECODE=1
note() { echo "try: $*" >&2; }

if [ -z "${TAMSO_BINARY:-}" ]; then
  "$root/scripts/build-viewer.sh" >&2
  TAMSO_BINARY=$root/build/release/bin/Tamso
fi

dir=${TAMSO_TRY_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/tamso-try.XXXXXX")}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# The viewer's five folders (Tamso --help tells what each holds).
export TAMSO_DOCUMENTS_DIR=$dir/documents TAMSO_PROGRAM_DIR=$dir/program TAMSO_WINDOWS_DIR=$dir/windows \
  TAMSO_TEMP_DIR=$dir/temp TAMSO_STATE_DIR=$dir/state
mkdir -p "$TAMSO_DOCUMENTS_DIR" "$TAMSO_PROGRAM_DIR" "$TAMSO_WINDOWS_DIR"
mkdir -m 700 -p "$TAMSO_TEMP_DIR" "$TAMSO_STATE_DIR"

# The bookstore's certificate authority and its server's certificate for
# 127.0.0.1, made once per scratch folder.
store=$dir/bookstore
certs=$store/certs
mkdir -p "$certs"
if [ ! -s "$certs/server.pem" ]; then
  key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${key[@]}" -keyout "$certs/ca.key" -out "$certs/ca.pem" -days 365 \
    -subj "/CN=Tamso Try CA" 2>/dev/null
  openssl req "${key[@]}" -keyout "$certs/server.key" -out "$certs/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n%s\n%s\n' \
    'keyUsage=digitalSignature,keyEncipherment' 'extendedKeyUsage=serverAuth' >"$certs/server.ext"
  openssl x509 -req -in "$certs/server.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial \
    -out "$certs/server.pem" -days 365 -extfile "$certs/server.ext" 2>/dev/null
fi

# The service's coding key and IV (the tests' own), and what the service
# answers: a sign-in session it knows, and no newer version to offer.
aes_key=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=
aes_iv=oKGio6SlpqeoqaqrrK2urw==
echo '{"sessions": ["SESSION-TRY"], "version": "3.1.8"}' >"$store/control.json"
rm -f "$store/bookstore.pid" "$store/bookstore.port"
python3 "$root/tests/support/bookstore/bookstore.py" --port 0 --cert "$certs/server.pem" --key "$certs/server.key" \
  --folder "$store" --aes-key "$aes_key" --aes-iv "$aes_iv" 2>"$store/bookstore.err" &
bookstore=$!
trap 'kill "$bookstore" 2>/dev/null; wait "$bookstore" 2>/dev/null || true' EXIT
# It listens once its pid is written (the deadline only guards a hang).
for _ in $(seq 600); do
  [ -s "$store/bookstore.pid" ] && break
  kill -0 "$bookstore" 2>/dev/null || { note "the bookstore did not start:"; cat "$store/bookstore.err" >&2; exit 1; }
  sleep 0.1
done
[ -s "$store/bookstore.pid" ] || { note "the bookstore did not start in time"; exit 1; }
port=$(cat "$store/bookstore.port")

# The viewer's service settings, its trust in the authority, and no proxy
# between it and the loopback.
printf '[Service]\nHost=127.0.0.1:%s\nAesKey=%s\nAesIV=%s\n' "$port" "$aes_key" "$aes_iv" >"$TAMSO_WINDOWS_DIR/Tamso.ini"
export TAMSO_CA_BUNDLE=$certs/ca.pem
export no_proxy=127.0.0.1,localhost${no_proxy:+,$no_proxy} NO_PROXY=127.0.0.1,localhost${NO_PROXY:+,$NO_PROXY}

python3 "$root/scripts/make-samples.py" "$TAMSO_DOCUMENTS_DIR"

note "scratch folder $dir (the viewer's folders and the bookstore's)"
note "bookstore https://127.0.0.1:$port, requests in $store/requests.log"
note "samples {documents}/Sample Book.tmb (id 0F8FAD5B-D9CB-469F-A165-70867728950E), {documents}/Sample.epub"
note "type help for the script lines, books for the books' ids, fs 1040 MN_EXIT to end; README.md's \"Try it\" has a session"
status=0
"$TAMSO_BINARY" --drive "$@" || status=$?
exit "$status"
