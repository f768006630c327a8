#!/usr/bin/env bash
# Checks a release (scripts/release's output directory, default dist/) the way a user on an old
# Linux would meet it; run by `scripts/release --check`. Needs root (debootstrap, chroot, mount).
#
#  1. The binary in the zip needs the C library alone: its NEEDED entries are among libc, libm,
#     libpthread, libdl, librt and the dynamic loader, and no symbol version is above GLIBC_2.31.
#  2. In a fresh Debian 11 root (debootstrap --variant=minbase: no OpenSSL, no libcurl, no CA
#     certificates), with the zip unpacked into the plugin directory and terraform copied in,
#     the quickstart runs against the platform emulator outside the root on 127.0.0.1:
#       - with no CA certificates on the machine, apply fails with the error that names the
#         places looked at;
#       - with the emulator's CA as the system bundle of another distribution's layout
#         (/etc/pki/tls/certs/ca-bundle.crt), and no SSL_CERT_FILE, init, apply,
#         plan -detailed-exitcode (exit 0) and destroy pass.
set -euo pipefail
# A release directory given relative is the caller's; the default is the source tree's dist/.
dist=dist
if [ -n "${1:-}" ]; then case $1 in /*) dist=$1 ;; *) dist=$PWD/$1 ;; esac; fi
cd "$(dirname "$0")/../.."
repo=$(pwd)
version=1.0.0
name=terraform-provider-vastrel
zip="$dist/${name}_${version}_linux_amd64.zip"
suite=bullseye
mirror=${DEBIAN_MIRROR:-http://deb.debian.org}
cache=${VASTREL_RELEASE_CACHE:-${XDG_CACHE_HOME:+$XDG_CACHE_HOME/vastrel-release}}
cache=${cache:-/var/cache/vastrel-release}
max_glibc=2.31

step() { printf '\n==> check: %s\n' "$*"; }
fail() { printf 'check FAILED: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot)"
[ -f "$zip" ] || fail "$zip not found; run scripts/release first"
terraform=$(command -v terraform) || fail "terraform is not on PATH"

work=$(mktemp -d "${TMPDIR:-/tmp}/vastrel-check.XXXXXX")
root=""
emulator_pid=""
cleanup() {
  status=$?
  if [ -n "$emulator_pid" ]; then kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true; fi
  if [ -n "$root" ]; then
    umount "$root/proc" 2>/dev/null || true
    rm -rf --one-file-system "$root"
  fi
  rm -rf "$work"
  if [ "$status" -eq 0 ]; then echo "==> check passed"; else echo "==> check FAILED" >&2; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "the binary's dynamic dependencies"
unzip -q "$zip" -d "$work/unpacked"
binary="$work/unpacked/${name}_v${version}"
[ -x "$binary" ] || fail "the zip holds no executable ${name}_v${version}"
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $(echo $needed)"
for lib in $needed; do
  case $lib in
    libc.so.6 | libm.so.6 | libpthread.so.0 | libdl.so.2 | librt.so.1 | ld-linux-x86-64.so.2) ;;
    *) fail "the binary needs $lib" ;;
  esac
done
highest=$(readelf -V "$binary" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
echo "highest GLIBC_ version: $highest"
[ "$(printf '%s\n' "$highest" "$max_glibc" | sort -V | tail -1)" = "$max_glibc" ] ||
  fail "the binary needs GLIBC_$highest (above $max_glibc)"
if readelf -d "$binary" | grep -q '(RUNPATH)\|(RPATH)'; then fail "the binary has a run path"; fi

step "a fresh $suite root"
base="$cache/$suite-amd64/minbase.tar.gz"
if [ ! -f "$base" ]; then
  command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/build-portable installs it)"
  mkdir -p "$(dirname "$base")"
  debootstrap --variant=minbase "$suite" "$work/minbase" "$mirror/debian" >"$work/debootstrap.log" 2>&1 ||
    { cat "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
  tar -C "$work/minbase" -czf "$base.tmp" . && mv "$base.tmp" "$base"
  rm -rf "$work/minbase"
fi
root=$(mktemp -d "$cache/check-root.XXXXXX")
tar -C "$root" -xzf "$base"
mount -t proc proc "$root/proc"
grep -h '^VERSION=' "$root/etc/os-release"
echo "C library: $(chroot "$root" ldd --version | head -1)"
for lib in libssl.so.3 libssl.so.1.1 libcurl.so.4 libstdc++.so.6; do
  [ -e "$root/usr/lib/x86_64-linux-gnu/$lib" ] && echo "(the root has $lib; the binary does not use it)"
done
plugin_dir="$root/root/.terraform.d/plugins/registry.terraform.io/vastrel/vastrel/$version/linux_amd64"
mkdir -p "$plugin_dir"
unzip -q "$zip" -d "$plugin_dir"
cp "$terraform" "$root/usr/local/bin/terraform"
cp -R examples/quickstart "$root/root/quickstart"
rm -rf "$root/root/quickstart/.terraform" "$root/root/quickstart/.terraform.lock.hcl" \
  "$root/root/quickstart"/terraform.tfstate*
cat >"$root/root/terraform.rc" <<'EOF'
provider_installation {
  filesystem_mirror {
    path    = "/root/.terraform.d/plugins"
    include = ["registry.terraform.io/vastrel/vastrel"]
  }
}
EOF

step "the platform emulator outside the root"
client_secret=$(python3 -c 'import secrets; print(secrets.token_urlsafe(24))')
VASTREL_EMULATOR_CLIENT_SECRET=$client_secret python3 emulator/vastrel_emulator.py \
  --state-dir "$work/emulator" --port 0 --client-id check-client >"$work/emulator.out" 2>&1 &
emulator_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/emulator/emulator.json" ] && break
  kill -0 "$emulator_pid" 2>/dev/null || { cat "$work/emulator.out" >&2; fail "the emulator exited"; }
  sleep 0.1
done
[ -s "$work/emulator/emulator.json" ] || fail "the emulator did not start"
info() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
  "$work/emulator/emulator.json" "$1"; }
base_url=$(info base_url)
cert=$(info cert)
case $base_url in https://127.0.0.1:*) ;; *) fail "unexpected emulator URL $base_url" ;; esac
echo "base_url: $base_url"

tf() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root TMPDIR=/tmp \
    TF_CLI_CONFIG_FILE=/root/terraform.rc TF_IN_AUTOMATION=1 CHECKPOINT_DISABLE=1 \
    VASTREL_BASE_URL="$base_url" VASTREL_CLIENT_ID=check-client \
    VASTREL_CLIENT_SECRET="$client_secret" VASTREL_STACK_ID=check-stack \
    NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost \
    sh -c 'cd /root/quickstart && exec terraform "$@"' terraform "$@"
}

step "terraform init"
tf init -input=false -no-color

step "terraform apply with no CA certificates on the machine (must fail)"
set +e
out=$(tf apply -input=false -no-color -auto-approve 2>&1)
status=$?
set -e
echo "$out" | grep -A3 'no trusted CA' || true
[ "$status" -ne 0 ] || fail "apply passed without any trusted CA"
echo "$out" | grep -q 'no trusted CA certificates' || { echo "$out"; fail "no clear error about the missing CAs"; }
echo "$out" | grep -q '/etc/pki/tls/certs/ca-bundle.crt' || fail "the error does not name the places looked at"

step "terraform apply with the CA as /etc/pki/tls/certs/ca-bundle.crt"
mkdir -p "$root/etc/pki/tls/certs"
cp "$cert" "$root/etc/pki/tls/certs/ca-bundle.crt"
tf apply -input=false -no-color -auto-approve

step "terraform plan -detailed-exitcode (expects no changes)"
set +e
tf plan -input=false -no-color -detailed-exitcode
status=$?
set -e
[ "$status" -eq 0 ] || fail "plan exited with $status right after apply"

step "terraform destroy"
tf destroy -input=false -no-color -auto-approve
left=$(python3 - "$base_url" "$cert" "$(info control_token_file)" <<'EOF'
import json, ssl, sys, urllib.request
ctx = ssl.create_default_context(cafile=sys.argv[2])
with open(sys.argv[3]) as f:
    token = f.read()
req = urllib.request.Request(sys.argv[1] + "/_emulator/store", headers={"X-Emulator-Token": token})
with urllib.request.urlopen(req, context=ctx, timeout=10) as r:
    store = json.load(r)
print(sum(len(m) for kind in store.values() for m in kind.values()))
EOF
)
[ "$left" -eq 0 ] || fail "$left objects left on the platform after destroy"
