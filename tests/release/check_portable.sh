#!/usr/bin/env bash
# Checks a release (scripts/release's output directory, default dist/) the way users on other
# systems meet it; run by `scripts/release --check`. Needs root (debootstrap, chroot, mount).
#
#  1. Each binary is one static executable (static-pie) of its architecture: no program
#     interpreter, no library needed.
#  2. Terraform (the one on PATH, amd64) runs the quickstart with it against the platform emulator
#     outside the root, on 127.0.0.1, in each of these roots:
#       - musl: nothing but Debian's musl and busybox-static packages (no glibc; the userland of
#         a musl-based distribution), CA certificates where Alpine keeps them;
#       - Debian 11 and Debian 13 (debootstrap --variant=minbase: no OpenSSL, no libcurl, no CA
#         certificates), the CA as another distribution's bundle (/etc/pki/tls/certs/ca-bundle.crt)
#         in the first and as Debian's in the second;
#       - linux_arm64 in an arm64 Debian 11 root, run by qemu-aarch64-static through a wrapper in
#         the plugin directory (no binfmt_misc needed): the amd64 terraform starts the arm64 binary.
#     In each: init, apply, plan -detailed-exitcode (exit 0) and destroy, with HOME unset and the
#     client secret read from "~/client-secret" (the home comes from /etc/passwd), and the API
#     reached by a name that only the root's /etc/hosts knows. The run is traced: the provider
#     opens no name-service module (libnss_*).
#     In the Debian 13 root the API is reached once more through an HTTP CONNECT proxy that the
#     root's /etc/hosts names.
#  3. The errors where the machine lacks something: with no resolver configuration and no
#     /etc/hosts (the musl root), apply fails saying the name cannot be resolved, and with an
#     IPv6 literal where nothing listens it fails naming it; with no CA certificates (the Debian 11
#     root), it fails naming the places looked at. None of them crashes the provider.
# Every step is one line on stderr; terraform's output goes to $STEP_LOG. RELEASE_ARCHES (default
# "amd64 arm64") names the platforms the release holds, as for scripts/release.
set -euo pipefail
# A release directory given relative is the caller's; the default is the source tree's dist/.
dist=dist
if [ -n "${1:-}" ]; then case $1 in /*) dist=$1 ;; *) dist=$PWD/$1 ;; esac; fi
cd "$(dirname "$0")/../.."
repo=$(pwd)
version=1.0.0
name=terraform-provider-vastrel
mirror=${DEBIAN_MIRROR:-http://deb.debian.org}
cache=${VASTREL_RELEASE_CACHE:-${XDG_CACHE_HOME:+$XDG_CACHE_HOME/vastrel-release}}
cache=${cache:-/var/cache/vastrel-release}
api_name=vastrel-emulator.test
STEP_PREFIX=${STEP_PREFIX:-check}
STEP_LOG=${STEP_LOG:-$repo/build-portable/check.log}
# shellcheck source=../../scripts/lib/steps.sh
. scripts/lib/steps.sh

fail() { note "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot)"
terraform=$(command -v terraform) || fail "terraform is not on PATH"
arches=${RELEASE_ARCHES:-amd64 arm64}
for arch in $arches; do
  [ -f "$dist/${name}_${version}_linux_$arch.zip" ] ||
    fail "$dist/${name}_${version}_linux_$arch.zip not found; run scripts/release first"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vastrel-check.XXXXXX")
roots=()
emulator_pid=""
proxy_pid=""
cleanup() {
  local status=$? r
  for pid in $emulator_pid $proxy_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  for r in "${roots[@]}"; do
    umount "$r/proc" 2>/dev/null || true
    rm -rf --one-file-system "$r"
  done
  rm -rf "$work"
  if [ "$status" -eq 0 ]; then note "passed"; else note "FAILED (details in $STEP_LOG)"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the binaries -----------------------------------------------------------------------------
check_binary() {
  local arch=$1 machine binary=$work/$1/${name}_v${version}
  unzip -q "$dist/${name}_${version}_linux_$arch.zip" -d "$work/$arch"
  [ -x "$binary" ] || { echo "the zip holds no executable ${name}_v${version}"; return 1; }
  case $arch in amd64) machine="Advanced Micro Devices X86-64" ;; arm64) machine=AArch64 ;; esac
  readelf -h "$binary" | tee /dev/stderr | grep -q "Machine: *$machine" ||
    { echo "not an $arch executable"; return 1; }
  readelf -h "$binary" | grep -q 'Type: *DYN' || { echo "not position-independent"; return 1; }
  readelf -lW "$binary" | grep -q 'INTERP' && { echo "names a program interpreter"; return 1; }
  readelf -dW "$binary" | grep '(NEEDED)' && { echo "needs shared libraries"; return 1; }
  echo "static-pie $arch executable, no interpreter, no library needed"
}
for arch in $arches; do
  step "linux_$arch: one static-pie executable, needing no library" check_binary "$arch"
done

# --- the roots --------------------------------------------------------------------------------
need_host_tools() {
  local missing=() p
  for p in debootstrap qemu-user-static musl busybox-static strace; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
step "the tools on this machine (debootstrap, qemu-user-static, musl, busybox-static, strace)" \
  need_host_tools

# A minbase root of Debian suite $1 for architecture $2, kept packed in the cache. An arm64 root
# is only unpacked (debootstrap's first stage): configuring it would run arm64 programs.
base_root() {
  local suite=$1 arch=$2 base=$cache/$1-$2/minbase.tar.gz
  [ -f "$base" ] && return 0
  mkdir -p "$(dirname "$base")"
  rm -rf "$work/minbase"
  if [ "$arch" = amd64 ]; then
    debootstrap --variant=minbase "$suite" "$work/minbase" "$mirror/debian"
  else
    debootstrap --variant=minbase --foreign --arch="$arch" "$suite" "$work/minbase" "$mirror/debian"
    # The first stage leaves the users to the second: the passwd file Debian starts with.
    [ -f "$work/minbase/etc/passwd" ] ||
      cp "$work/minbase/usr/share/base-passwd/passwd.master" "$work/minbase/etc/passwd"
  fi
  tar -C "$work/minbase" -czf "$base.tmp" . && mv "$base.tmp" "$base"
  rm -rf "$work/minbase"
}
# A new empty root in $root (not in a subshell: cleanup removes the roots it lists).
new_root() {
  root=$(mktemp -d "$cache/check-root.XXXXXX")
  roots+=("$root")
}
unpack_base() { tar -C "$1" -xzf "$cache/$2-$3/minbase.tar.gz"; }

# musl and busybox from the archive this machine uses, unpacked; busybox provides the commands.
make_musl_root() {
  local r=$1 deb
  (cd "$work" && apt-get download musl busybox-static)
  for deb in "$work"/musl_*.deb "$work"/busybox-static_*.deb; do dpkg-deb -x "$deb" "$r"; done
  mkdir -p "$r/bin" "$r/sbin" "$r/usr/bin" "$r/usr/sbin" "$r/usr/local/bin" "$r/tmp" "$r/root" \
    "$r/etc" "$r/proc"
  chmod 1777 "$r/tmp"
  chroot "$r" /bin/busybox --install -s
  echo "root:x:0:0:root:/root:/bin/sh" >"$r/etc/passwd"
  echo "root:x:0:" >"$r/etc/group"
  if find "$r" -name 'libc.so.6' -o -name 'ld-linux*' | grep .; then
    echo "the musl root holds glibc"
    return 1
  fi
  find "$r" -name 'ld-musl-*' -o -name 'libc.musl*' -o -name 'libc.so' | head -3
}

# --- the emulator -----------------------------------------------------------------------------
client_secret=$(python3 -c 'import secrets; print(secrets.token_urlsafe(24))')
VASTREL_EMULATOR_CLIENT_SECRET=$client_secret python3 emulator/vastrel_emulator.py \
  --state-dir "$work/emulator" --port 0 --client-id check-client --tls-name "$api_name" \
  >"$work/emulator.out" 2>&1 &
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
port=${base_url##*:}
named_url=https://$api_name:$port
note "the platform emulator outside the roots: $base_url, and as $named_url"

# An HTTP CONNECT proxy on 127.0.0.1 (the tests' own), writing each request it tunnels to a file.
proxy_name=vastrel-proxy.test
python3 - "$work/proxy.port" "$work/proxy.requests" <<'EOF' >"$work/proxy.out" 2>&1 &
import os, sys, time
sys.path.insert(0, "tests/support")
from connect_proxy import ConnectProxy
with ConnectProxy() as p:
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(p.port))
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    seen = 0
    while True:
        time.sleep(0.1)
        if len(p.requests) > seen:
            with open(sys.argv[2], "a") as f:
                for method, target, _ in p.requests[seen:]:
                    f.write("%s %s\n" % (method, target))
            seen = len(p.requests)
EOF
proxy_pid=$!
for _ in $(seq 1 50); do [ -s "$work/proxy.port" ] && break; sleep 0.1; done
[ -s "$work/proxy.port" ] || { cat "$work/proxy.out" >&2; fail "the proxy did not start"; }

objects_left() {
  python3 - "$base_url" "$cert" "$(info control_token_file)" <<'EOF'
import json, ssl, sys, urllib.request
ctx = ssl.create_default_context(cafile=sys.argv[2])
with open(sys.argv[3]) as f:
    token = f.read()
req = urllib.request.Request(sys.argv[1] + "/_emulator/store", headers={"X-Emulator-Token": token})
with urllib.request.urlopen(req, context=ctx, timeout=10) as r:
    store = json.load(r)
print(sum(len(m) for kind in store.values() for m in kind.values()))
EOF
}

# Sets up root $1 for platform $2: terraform, the quickstart, the CLI configuration, the secret
# in root's home, and the provider in the plugin directory (for arm64: the binary in /opt, started
# by qemu through a wrapper in the amd64 plugin directory).
install_release() {
  local r=$1 arch=$2 plugin_dir
  plugin_dir="$r/root/.terraform.d/plugins/registry.terraform.io/vastrel/vastrel/$version/linux_amd64"
  mkdir -p "$plugin_dir" "$r/usr/local/bin" "$r/tmp"
  if [ "$arch" = amd64 ]; then
    unzip -q "$dist/${name}_${version}_linux_amd64.zip" -d "$plugin_dir"
  else
    mkdir -p "$r/opt/vastrel"
    unzip -q "$dist/${name}_${version}_linux_arm64.zip" -d "$r/opt/vastrel"
    cp /usr/bin/qemu-aarch64-static "$r/usr/local/bin/"
    # The root's own programs are arm64: terraform is started, and finds sh, with the commands of
    # an amd64 busybox, alone on PATH.
    cp /bin/busybox "$r/usr/local/bin/busybox"
    for applet in env sh; do ln -s busybox "$r/usr/local/bin/$applet"; done
    printf '#!/usr/local/bin/qemu-aarch64-static /opt/vastrel/%s\n' "${name}_v${version}" \
      >"$plugin_dir/${name}_v${version}"
    chmod 0755 "$plugin_dir/${name}_v${version}"
  fi
  cp "$terraform" "$r/usr/local/bin/terraform"
  cp -R examples/quickstart "$r/root/quickstart"
  rm -rf "$r/root/quickstart/.terraform" "$r/root/quickstart/.terraform.lock.hcl" \
    "$r/root/quickstart"/terraform.tfstate*
  printf '%s' "$client_secret" >"$r/root/client-secret"
  chmod 0600 "$r/root/client-secret"
  cat >"$r/root/terraform.rc" <<'EOF'
provider_installation {
  filesystem_mirror {
    path    = "/root/.terraform.d/plugins"
    include = ["registry.terraform.io/vastrel/vastrel"]
  }
}
EOF
  mount -t proc proc "$r/proc"
}

# terraform in root $1 (with URL $2) with the arguments that follow; HOME is unset, the client
# secret is "~/client-secret"; TF_PROXY, if set, is HTTPS_PROXY, and TF_NO_PROXY replaces NO_PROXY.
# Under strace, whose trace goes to $work/trace.
tf() {
  local r=$1 url=$2 rc=0 env=/usr/bin/env path=/usr/local/bin:/usr/bin:/bin no_proxy
  shift 2
  no_proxy=${TF_NO_PROXY-127.0.0.1,localhost,$api_name}
  if [ -e "$r/usr/local/bin/env" ]; then env=/usr/local/bin/env path=/usr/local/bin; fi
  strace -f -qq -e trace=open,openat -o "$work/trace" \
    chroot "$r" $env -i PATH=$path TMPDIR=/tmp \
    TF_CLI_CONFIG_FILE=/root/terraform.rc TF_IN_AUTOMATION=1 CHECKPOINT_DISABLE=1 \
    VASTREL_BASE_URL="$url" VASTREL_CLIENT_ID=check-client \
    VASTREL_CLIENT_SECRET="~/client-secret" VASTREL_STACK_ID=check-stack \
    NO_PROXY="$no_proxy" no_proxy="$no_proxy" ${TF_PROXY:+HTTPS_PROXY=$TF_PROXY} \
    sh -c 'cd /root/quickstart && exec terraform "$@"' terraform "$@" -no-color -input=false ||
    rc=$?
  ! grep 'libnss_' "$work/trace" || { echo "a name-service module was opened"; return 1; }
  return "$rc"
}

# The quickstart in root $1: init, apply, plan (no changes), destroy, nothing left.
quickstart() {
  local r=$1 status=0
  grep -q "$api_name" "$r/etc/hosts" 2>/dev/null || echo "127.0.0.1 $api_name" >>"$r/etc/hosts"
  cat "$r/etc/hosts"
  tf "$r" "$named_url" init
  tf "$r" "$named_url" apply -auto-approve
  tf "$r" "$named_url" plan -detailed-exitcode || status=$?
  [ "$status" -eq 0 ] || { echo "plan exited with $status right after apply"; return 1; }
  tf "$r" "$named_url" destroy -auto-approve
  local left
  left=$(objects_left)
  [ "$left" -eq 0 ] || { echo "$left objects left on the platform after destroy"; return 1; }
}

# apply in root $1 with URL $2 must fail with a message matching each of the patterns that follow,
# and the provider must not crash.
apply_fails() {
  local r=$1 url=$2 out status=0 want
  shift 2
  out=$(tf "$r" "$url" apply -auto-approve 2>&1) || status=$?
  echo "$out"
  [ "$status" -ne 0 ] || { echo "apply passed"; return 1; }
  for want in "$@"; do
    echo "$out" | grep -qi -- "$want" || { echo "no error matching: $want"; return 1; }
  done
  ! echo "$out" | grep -qi 'panic\|crash\|plugin did not respond' || { echo "the provider crashed"; return 1; }
}

# In root $1: apply, plan and destroy with the API's requests through an HTTP CONNECT proxy outside
# the root, which the root's /etc/hosts names; the proxy must have tunnelled them.
via_proxy() {
  local r=$1 status=0
  : >"$work/proxy.requests"
  grep -q "$proxy_name" "$r/etc/hosts" || echo "127.0.0.1 $proxy_name" >>"$r/etc/hosts"
  export TF_PROXY=http://$proxy_name:$(cat "$work/proxy.port") TF_NO_PROXY=""
  tf "$r" "$base_url" apply -auto-approve
  tf "$r" "$base_url" plan -detailed-exitcode || status=$?
  [ "$status" -eq 0 ] || { echo "plan exited with $status right after apply"; return 1; }
  tf "$r" "$base_url" destroy -auto-approve
  cat "$work/proxy.requests"
  grep -q "CONNECT 127.0.0.1:$port" "$work/proxy.requests" ||
    { echo "nothing went through the proxy"; return 1; }
}

has_arch() { case " $arches " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

# --- musl -------------------------------------------------------------------------------------
if has_arch amd64; then
new_root
musl_root=$root
step "a musl root (Debian's musl and busybox-static, no glibc)" make_musl_root "$musl_root"
install_release "$musl_root" amd64
mkdir -p "$musl_root/etc/ssl"
cp "$cert" "$musl_root/etc/ssl/cert.pem"
step "musl: terraform init" tf "$musl_root" "$named_url" init
step "musl: with no resolver configuration and no /etc/hosts, apply fails to resolve the name" \
  apply_fails "$musl_root" "$named_url" "resolve.*$api_name"
step "musl: with an IPv6 literal where nothing listens, apply fails naming it" \
  apply_fails "$musl_root" "https://[::1]:$port" "\[::1\]"
step "musl: init, apply, plan, destroy, HOME unset, the API by its /etc/hosts name" \
  quickstart "$musl_root"

# --- Debian 11 and Debian 13 ------------------------------------------------------------------
for suite in bullseye trixie; do
  case $suite in bullseye) label="Debian 11" ;; trixie) label="Debian 13" ;; esac
  step "a $label root" base_root "$suite" amd64
  new_root
  r=$root
  unpack_base "$r" "$suite" amd64
  note "$label: $(chroot "$r" ldd --version | head -1)"
  install_release "$r" amd64
  if [ "$suite" = bullseye ]; then
    step "$label: terraform init" tf "$r" "$base_url" init
    step "$label: with no CA certificates, apply fails naming the places looked at" \
      apply_fails "$r" "$base_url" 'no trusted CA certificates' /etc/pki/tls/certs/ca-bundle.crt
    mkdir -p "$r/etc/pki/tls/certs"
    cp "$cert" "$r/etc/pki/tls/certs/ca-bundle.crt"
  else
    mkdir -p "$r/etc/ssl/certs"
    cp "$cert" "$r/etc/ssl/certs/ca-certificates.crt"
  fi
  step "$label: init, apply, plan, destroy, HOME unset, the API by its /etc/hosts name" \
    quickstart "$r"
  if [ "$suite" = trixie ]; then
    step "$label: apply, plan, destroy through an HTTPS proxy named in /etc/hosts" via_proxy "$r"
  fi
done
fi

# --- arm64 ------------------------------------------------------------------------------------
if has_arch arm64; then
step "an arm64 Debian 11 root" base_root bullseye arm64
new_root
arm_root=$root
unpack_base "$arm_root" bullseye arm64
readelf -h "$arm_root/bin/ls" | grep -q 'Machine: *AArch64' || fail "the arm64 root is not arm64"
install_release "$arm_root" arm64
mkdir -p "$arm_root/etc/ssl/certs"
cp "$cert" "$arm_root/etc/ssl/certs/ca-certificates.crt"
step "Debian 11 arm64 (qemu): init, apply, plan, destroy, HOME unset, the /etc/hosts name" \
  quickstart "$arm_root"
fi
