# Sourced by scripts/package: makes the machine able to cross-build the
# programs for 64-bit ARM Linux and to run them under qemu-user. Debian's
# cross tool chain, and the arm64 -dev packages through multiarch (the arch
# "arm64" is added to dpkg once). Safe to run again: it only adds what is
# missing. The arm64 -dev packages are "Multi-Arch: same" twins of the amd64
# ones at the same version, so the amd64 build keeps working.

arm64_packages_host=(g++-aarch64-linux-gnu qemu-user-static dpkg-dev fakeroot file)
# The runtime too: the cross tool chain keeps its own copy of the C++
# library, but the programs run under qemu-user against the arm64 packages
# that a site would have. GoogleTest for the unit tests under qemu-user.
arm64_packages_target=(libmosquitto-dev:arm64 libssl-dev:arm64 libzip-dev:arm64 zlib1g-dev:arm64 libstdc++6:arm64
                       libgtest-dev:arm64 libgmock-dev:arm64)

# arm64_missing PACKAGE...: prints those not installed.
arm64_missing() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
}

arm64_setup() {
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  local apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  local missing updated=""
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "package: adding the dpkg architecture arm64"
    $sudo dpkg --add-architecture arm64
    "${apt[@]}" update -qq
    updated=yes
  fi
  mapfile -t missing < <(arm64_missing "${arm64_packages_host[@]}" "${arm64_packages_target[@]}")
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "package: installing ${missing[*]}"
  [ -n "$updated" ] || "${apt[@]}" update -qq
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}
