#!/usr/bin/env bash
# The install check (CTest: install_check): installs a build to a scratch
# prefix and uses it as a user would, with no LD_LIBRARY_PATH:
#   - the layout: programs, libraries, HAL modules, headers, pkg-config files,
#     sample hosts; no test-only stand-in;
#   - every installed program and library finds the libraries it links, and
#     carries a run path relative to itself;
#   - no installed program or library has a run-path entry read against the
#     working folder, and `zvsmi amon` started in a folder that holds a
#     libzvccrt.so loads the installed one (scripts/check_run_paths.sh);
#   - the installed zvsim-run runs the installed `zvsmi summary`, and
#     `zvsmi amon`, which loads the installed libzvccrt.so by name;
#   - a C program built against the installed zvcm and zvml through
#     pkg-config runs on the simulator; one that sets up libzvcm and then
#     libzvme builds with `pkg-config zvme` alone and runs;
#   - with the build and source trees hidden (a private mount namespace with
#     empty file systems over them; the prefix is seen at another path):
#     `zvsmi summary` and `zvsmi amon` run, libzvhardware loads the installed
#     HAL modules, the installed plugin makes a decoder from the installed
#     component library, which binds the installed runtime, decodes, and
#     writes its stream dump into the installed data/ folder
#     (zv_installed_probe of the build, copied into the prefix's bin/); the
#     same when the probe found the installed libraries through a relative
#     LD_LIBRARY_PATH and then changed its working folder to one where that
#     entry names nothing: every library resolved its folder when it was
#     loaded, and none falls back to the build tree.
#   scripts/check_install.sh BUILD_DIR
# Environment: TMPDIR (the scratch folder is made below it and removed at the
# end), CC, PKG_CONFIG, CMAKE (defaults: cc, pkg-config, cmake).
set -euo pipefail

build=${1:?usage: check_install.sh BUILD_DIR}
build=$(cd "$build" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
cc=${CC:-cc}
pkg_config=${PKG_CONFIG:-pkg-config}
cmake=${CMAKE:-cmake}
: "${TMPDIR:?TMPDIR must name the scratch root}"

scratch=$(mktemp -d "$TMPDIR/install-check.XXXXXX")
# Only the folder made above, by its exact path.
trap 'rm -rf -- "$scratch"' EXIT
prefix=$scratch/prefix

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A run as a user of the installed tree: none of the build's or the test
# environment's library settings, a bounded time, the scratch folder as the
# working folder.
run() {
  (cd "$scratch" && env -u LD_LIBRARY_PATH -u LD_PRELOAD -u ZVSIM_CONFIG -u ZVSIM_TRACE \
     -u PKG_CONFIG_PATH KESTRELON_VDSP_OP="$scratch/no-op-file" timeout 120 "$@")
}

"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; echo "FAIL: cmake --install"; exit 1; }

# ---- layout
for f in bin/zvsmi bin/zvprofiler bin/zvsim-run \
         lib/libzvml.so lib/libzvlog.so lib/libzvccrt.so lib/libzvcm.so lib/libzvme.so \
         lib/libScreenRelay.so lib/libZVegl.so lib/libGLESv1_CM_zv.so lib/libZv_OMX_VideoDec_HW.so \
         lib/libstagefrighthw_zv.so lib/libtarndrm_zuvuri.so lib/libtarnva-drm.so lib/libzvsim.so \
         lib/hw/gralloc.kxgpu9.so lib/hw/hwcomposer.kxgpu9.so \
         include/zvml.h include/zvccrt.h include/zvcm.h include/zvcm_data.h include/zvcm_op.h \
         include/zvme.h include/zvcm_log.h \
         lib/pkgconfig/zvml.pc lib/pkgconfig/zvccrt.pc lib/pkgconfig/zvcm.pc lib/pkgconfig/zvme.pc \
         lib/pkgconfig/zvlog.pc \
         share/zvcards/hosts/kx9-kp3888.json share/zvcards/hosts/kx5-runtime-2die.json; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
# The folder that stands for "/data" (this build keeps its own in the build tree).
[ -d "$prefix/data" ] || fail "not installed: data/"
# Test-only stand-ins stay in the build tree: the video driver stand-in, the
# stand-in runtimes and loggers of the lib/ subfolders.
[ ! -e "$prefix/lib/zuvuri_drv_video.so" ] || fail "the video driver stand-in is installed"
for d in "$prefix"/lib/*/; do
  case $(basename "$d") in
    hw|pkgconfig) ;;
    *) fail "a folder of test libraries is installed: lib/$(basename "$d")" ;;
  esac
done
if [ "$(find "$prefix" -name libzvccrt.so | wc -l)" -ne 1 ]; then
  fail "more than one libzvccrt.so installed: $(find "$prefix" -name libzvccrt.so)"
fi

# ---- run paths and links
while IFS= read -r -d '' elf; do
  head -c 4 "$elf" | grep -q "ELF" || continue
  rel=${elf#"$prefix"/}
  runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  # shellcheck disable=SC2016  # $ORIGIN is the loader's, not the shell's
  case $rel in
    lib/hw/*) want='$ORIGIN/../../lib' ;;
    *) want='$ORIGIN/../lib' ;;
  esac
  case ":$runpath:" in
    *":$want:"*) ;;
    *) fail "$rel: run path '$runpath' lacks $want" ;;
  esac
  case $runpath in
    *"$build"*) fail "$rel: run path names the build folder: $runpath" ;;
  esac
  if missing=$(env -u LD_LIBRARY_PATH -u LD_PRELOAD ldd "$elf" 2>&1 | grep "not found"); then
    fail "$rel: $missing"
  fi
done < <(find "$prefix/bin" "$prefix/lib" -type f -print0)

bin=$prefix/bin
hosts=$prefix/share/zvcards/hosts
if ! bash "$source/scripts/check_run_paths.sh" --amon "$hosts/kx5-runtime-2die.json" "$prefix" \
     >"$scratch/run-paths.out" 2>&1; then
  fail "run paths of the installed tree: $(cat "$scratch/run-paths.out")"
fi

# ---- the installed tools under the installed simulator
if run "$bin/zvsim-run" "$bin/zvsmi" summary >"$scratch/summary.out" 2>&1; then
  grep -q "KP3888" "$scratch/summary.out" || fail "zvsmi summary shows no card: $(cat "$scratch/summary.out")"
else
  fail "zvsmi summary ended with status $?: $(cat "$scratch/summary.out")"
fi

# amon loads the runtime by name: the loader's log shows which file, the
# simulator's trace that the runtime opened and closed each die's node.
if run env LD_DEBUG=libs LD_DEBUG_OUTPUT="$scratch/amon.ld" \
     "$bin/zvsim-run" --config "$hosts/kx5-runtime-2die.json" --trace "$scratch/amon.trace" \
     "$bin/zvsmi" amon --loop 1 >"$scratch/amon.out" 2>&1; then
  grep -q "No AI model runing" "$scratch/amon.out" || fail "zvsmi amon: $(cat "$scratch/amon.out")"
else
  fail "zvsmi amon ended with status $?: $(cat "$scratch/amon.out")"
fi
loaded=$(cat "$scratch"/amon.ld.* 2>/dev/null | sed -n 's/.*calling init: \(.*libzvccrt\.so\)$/\1/p' | sort -u)
if [ -z "$loaded" ]; then
  fail "zvsmi amon did not load libzvccrt.so"
else
  for lib in $loaded; do
    [ "$(realpath "$lib")" = "$(realpath "$prefix/lib/libzvccrt.so")" ] ||
      fail "zvsmi amon loaded $lib, not the installed runtime"
  done
fi
for die in 0 1; do
  grep -q "close zvcc$die\$" "$scratch/amon.trace" 2>/dev/null ||
    fail "the runtime did not open and close die $die: $(cat "$scratch/amon.trace" 2>/dev/null)"
done

# ---- a C program against the installed libraries, through pkg-config
cat >"$scratch/use_libs.c" <<'EOF'
/* Cards through libzvml, a device and a copy round trip through libzvcm. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <zvcm.h>
#include <zvml.h>

int main(void) {
    unsigned int cards = 0;
    uint32_t dev = 0, host = 0, rc;
    int32_t render = -1, video = -1;
    uint64_t card = 0;
    unsigned char out[64], back[64];
    unsigned i;

    if (zvmlInit() != ZVML_SUCCESS || zvmlGetCardCount(&cards) != ZVML_SUCCESS) {
        fprintf(stderr, "zvml: no cards\n");
        return 1;
    }
    rc = zvcmInitialize(NULL);
    if (rc != 0) {
        fprintf(stderr, "zvcmInitialize: %u\n", rc);
        return 1;
    }
    /* No operator file here: the device is set all the same (200011). */
    rc = zvcmSetDevice(1);
    if ((rc != 0 && rc != 200011) || zvcmGetDevice(&dev) != 0 || dev != 1) {
        fprintf(stderr, "zvcmSetDevice: %u (device %u)\n", rc, dev);
        return 1;
    }
    rc = zvcmGetDeviceIdInfo(1, &host, &render, &video);
    if (rc != 0 || host != 1) {
        fprintf(stderr, "zvcmGetDeviceIdInfo: %u (host device %u)\n", rc, host);
        return 1;
    }
    for (i = 0; i < sizeof out; ++i) out[i] = (unsigned char)(i * 7 + 1);
    memset(back, 0, sizeof back);
    if (zvcmMalloc(sizeof out, &card) != 0 ||
        zvcmMemcpy((uint64_t)(uintptr_t)out, card, sizeof out, zvcmMK_HOST_TO_DEVICE) != 0 ||
        zvcmMemcpy(card, (uint64_t)(uintptr_t)back, sizeof back, zvcmMK_DEVICE_TO_HOST) != 0 ||
        memcmp(out, back, sizeof out) != 0 || zvcmFree(card) != 0) {
        fprintf(stderr, "card memory round trip failed\n");
        return 1;
    }
    zvcmResetDevice(1);
    zvcmUninitialize();
    zvmlShutDown();
    printf("cards %u, device %u, round trip of %u bytes\n", cards, host, (unsigned)sizeof out);
    return 0;
}
EOF
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
if ! "$pkg_config" --exists zvml zvccrt zvcm zvme zvlog 2>"$scratch/pc.err"; then
  fail "pkg-config: $(cat "$scratch/pc.err")"
fi
if flags=$("$pkg_config" --cflags --libs zvcm zvml 2>"$scratch/pc.err") &&
   libdir=$("$pkg_config" --variable=libdir zvcm 2>>"$scratch/pc.err"); then
  # shellcheck disable=SC2086  # the flags are words
  if (cd "$scratch" && "$cc" -std=c11 -Wall -Wextra -Werror -o use_libs use_libs.c $flags \
        -Wl,-rpath,"$libdir") >"$scratch/cc.out" 2>&1; then
    if run "$bin/zvsim-run" --config "$hosts/kx5-runtime-2die.json" ./use_libs >"$scratch/use.out" 2>&1; then
      grep -q "^cards 1, device 1, round trip of 64 bytes$" "$scratch/use.out" ||
        fail "the C program: $(cat "$scratch/use.out")"
    else
      fail "the C program ended with status $?: $(cat "$scratch/use.out")"
    fi
  else
    fail "the C program does not build with '$flags': $(cat "$scratch/cc.out")"
  fi
else
  fail "pkg-config zvcm zvml: $(cat "$scratch/pc.err")"
fi

# ---- libzvcm and libzvme through `pkg-config zvme` alone: zvme.h has a
# program initialise libzvcm and set its device before it uses libzvme.
cat >"$scratch/use_media.c" <<'EOF'
/* libzvcm set up, then libzvme over it. */
#include <stdint.h>
#include <stdio.h>

#include <zvcm.h>
#include <zvme.h>

int main(void) {
    uint32_t rc, channels = 0;

    rc = zvcmInitialize(NULL);
    if (rc != 0) {
        fprintf(stderr, "zvcmInitialize: %u\n", rc);
        return 1;
    }
    /* No operator file here: the device is set all the same (200011). */
    rc = zvcmSetDevice(0);
    if (rc != 0 && rc != 200011) {
        fprintf(stderr, "zvcmSetDevice: %u\n", rc);
        return 1;
    }
    rc = zvmeSystemInitialize();
    if (rc != 0) {
        fprintf(stderr, "zvmeSystemInitialize: %u\n", rc);
        return 1;
    }
    rc = zvmeGetEncoderAvailableChannels(&channels);
    if (rc != 0) {
        fprintf(stderr, "zvmeGetEncoderAvailableChannels: %u\n", rc);
        return 1;
    }
    zvmeSystemUninitialize();
    zvcmUninitialize();
    printf("media system set up on device 0\n");
    return 0;
}
EOF
if flags=$("$pkg_config" --cflags --libs zvme 2>"$scratch/pc.err") &&
   libdir=$("$pkg_config" --variable=libdir zvme 2>>"$scratch/pc.err"); then
  # shellcheck disable=SC2086  # the flags are words
  if (cd "$scratch" && "$cc" -std=c11 -Wall -Wextra -Werror -o use_media use_media.c $flags \
        -Wl,-rpath,"$libdir") >"$scratch/cc.out" 2>&1; then
    if run "$bin/zvsim-run" --config "$hosts/kx5-runtime-2die.json" ./use_media >"$scratch/media.out" 2>&1; then
      grep -q "media system set up on device 0$" "$scratch/media.out" ||
        fail "the zvme program: $(cat "$scratch/media.out")"
    else
      fail "the zvme program ended with status $?: $(cat "$scratch/media.out")"
    fi
  else
    fail "a program of libzvcm and libzvme does not build with 'pkg-config zvme' ($flags): $(cat "$scratch/cc.out")"
  fi
else
  fail "pkg-config zvme: $(cat "$scratch/pc.err")"
fi

# ---- the installed tree with the build and source trees hidden
# In a private mount namespace: an empty file system over a folder outside
# both trees (the view) holds the scratch folder, bound there; then empty
# file systems go over the build tree and the source tree. Nothing outside
# the namespace sees any of it, and nothing in the trees is touched.
view=
for d in /tmp /mnt /srv /media /opt; do
  [ -d "$d" ] || continue
  case "$build/" in "$d/"*) continue ;; esac
  case "$source/" in "$d/"*) continue ;; esac
  case "$d/" in "$build/"* | "$source/"*) continue ;; esac
  view=$d
  break
done
if [ "$(id -u)" -eq 0 ]; then ns=(unshare -m); else ns=(unshare -r -m); fi
# The runs as a user of the prefix, seen at $view/check/prefix; each failure
# is a "FAIL:" line.
# shellcheck disable=SC2016  # expanded by the shell in the namespace
hidden='
set -u
view=$1 scratch=$2 build=$3 source=$4
mount -t tmpfs -o size=1m,mode=0755 zv-install-view "$view" &&
  mkdir "$view/check" && mount --bind "$scratch" "$view/check" &&
  mount -t tmpfs -o size=1m zv-hidden-build "$build" &&
  mount -t tmpfs -o size=1m zv-hidden-source "$source" || { echo "FAIL: the trees could not be hidden"; exit 1; }
[ ! -e "$build/bin" ] && [ ! -e "$source/CMakeLists.txt" ] || { echo "FAIL: the trees are not hidden"; exit 1; }
check=$view/check
p=$check/prefix
cd "$check" || exit 1
user() {
  env -u LD_LIBRARY_PATH -u LD_PRELOAD -u ZVSIM_CONFIG -u ZVSIM_TRACE -u PKG_CONFIG_PATH -u ZV_PROPERTY_FILE \
    TMPDIR="$check/tmp" KESTRELON_VDSP_OP="$check/no-op-file" timeout 120 "$@"
}
# name | host | zvsmi arguments | text its output shows
while IFS="|" read -r name host args text; do
  if user "$p/bin/zvsim-run" --config "$p/share/zvcards/hosts/$host" "$p/bin/zvsmi" $args \
       >"$check/hidden-$name.out" 2>&1; then
    grep -q "$text" "$check/hidden-$name.out" || echo "FAIL: zvsmi $args: $(cat "$check/hidden-$name.out")"
  else
    echo "FAIL: zvsmi $args ended with status $?: $(cat "$check/hidden-$name.out")"
  fi
done <<TABLE
summary|kx9-kp3888.json|summary|KP3888
amon|kx5-runtime-2die.json|amon --loop 1|No AI model runing
TABLE
if ! user "$p/bin/zvsim-run" --config "$p/share/zvcards/hosts/kx5-runtime-2die.json" \
     "$p/bin/zv_installed_probe" "$p/lib/libstagefrighthw_zv.so" >"$check/probe.out" 2>"$check/probe.err"; then
  echo "FAIL: zv_installed_probe: $(cat "$check/probe.out" "$check/probe.err")"
fi
# Started in the prefix with LD_LIBRARY_PATH=lib (the loader names the
# libraries "lib/..."), the probe then moves to a folder without lib/ before
# it asks for anything.
if ! (cd "$p" && user env LD_LIBRARY_PATH=lib "$p/bin/zvsim-run" \
        --config "$p/share/zvcards/hosts/kx5-runtime-2die.json" "$p/bin/zv_installed_probe" --chdir "$check/tmp" \
        "$p/lib/libstagefrighthw_zv.so") >"$check/probe-relative.out" 2>"$check/probe-relative.err"; then
  echo "FAIL: zv_installed_probe --chdir: $(cat "$check/probe-relative.out" "$check/probe-relative.err")"
fi
grep -qxF "hardware lib/libzvhardware.so" "$check/probe-relative.out" ||
  echo "FAIL: libzvhardware.so not found through LD_LIBRARY_PATH=lib: $(cat "$check/probe-relative.out")"
# What the probe loaded, and from where.
for out in probe probe-relative; do
  while IFS="|" read -r what file; do
    grep -qxF "$what $p/$file" "$check/$out.out" || echo "FAIL: $out: $what is not $p/$file: $(cat "$check/$out.out")"
  done <<TABLE
gralloc|lib/hw/gralloc.kxgpu9.so
hwcomposer|lib/hw/hwcomposer.kxgpu9.so
decoder|lib/libZv_OMX_VideoDec_HW.so
runtime|lib/libzvccrt.so
TABLE
  [ "$(grep -c "^runtime " "$check/$out.out")" -eq 1 ] || echo "FAIL: $out: not one runtime loaded: $(cat "$check/$out.out")"
done
[ -s "$p/data/stream_file.bin" ] || echo "FAIL: no stream dump in $p/data: $(ls -A "$p/data" 2>&1)"
'
if [ ! -x "$build/bin/zv_installed_probe" ]; then
  fail "no zv_installed_probe in $build/bin"
elif [ -z "$view" ]; then
  fail "no folder outside the build and source trees to see the prefix in"
else
  cp "$build/bin/zv_installed_probe" "$prefix/bin/"
  mkdir "$scratch/tmp"
  "${ns[@]}" bash -c "$hidden" hidden "$view" "$scratch" "$build" "$source" >"$scratch/hidden.out" 2>&1 ||
    fail "the runs with the trees hidden ended with status $?: $(cat "$scratch/hidden.out")"
  while IFS= read -r line; do
    case $line in FAIL:*) fail "with the trees hidden: ${line#FAIL: }" ;; esac
  done <"$scratch/hidden.out"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "install check passed"
