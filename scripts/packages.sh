# shellcheck shell=bash
# The Debian packages this tree needs, and their installation; sourced by
# scripts/demo.sh and scripts/test.sh.
#
#   zv_build_packages  what a configuration without tests and benchmarks needs
#                      to configure and build the deliverables (scripts/demo.sh)
#   zv_test_packages   what the tests, the sanitizer and fuzz builds, the
#                      benchmarks and the format check add (scripts/test.sh installs both lists)
#
# Every find_package, find_program and pkg_check_modules that a configuration
# requires is covered by the first list: compilers and build tools; RapidJSON,
# cxxopts (tools); nlohmann-json (simulator); Python (generated errno texts);
# libdrm, libva (simulator, video glue); Android's liblog, libcutils,
# libutils; DLPack, OpenSSL (libzvcm).
# shellcheck disable=SC2034  # used by the scripts that source this one
zv_build_packages=(cmake ninja-build g++ pkg-config python3 linux-libc-dev
                   rapidjson-dev libcxxopts-dev nlohmann-json3-dev
                   libdrm-dev libva-dev android-liblog-dev android-libcutils-dev android-libutils-dev
                   libdlpack-dev libssl-dev)
# shellcheck disable=SC2034
zv_test_packages=(clang libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev ccache mold time nodejs
                  clang-format)

# zv_install_packages [--no-recommends] PACKAGE...: installs those of the
# packages that are not installed yet (through sudo when not root), saying
# which; --no-recommends leaves out what they only recommend.
zv_install_packages() {
  local missing=() p sudo='' options=()
  if [ "${1:-}" = --no-recommends ]; then
    options=(--no-install-recommends)
    shift
  fi
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "not root and no sudo: install these packages first: ${missing[*]}" >&2
      return 1
    fi
    sudo=sudo
  fi
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
}
