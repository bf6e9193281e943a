#!/usr/bin/env bash
# The install check (CTest: install_check): installs a build to a scratch
# prefix and uses it as a user would, with no LD_LIBRARY_PATH:
#   - the layout: programs, libraries, HAL modules, headers, pkg-config files,
#     sample hosts; no test-only stand-in;
#   - every installed program and library finds the libraries it links, and
#     carries a run path relative to itself;
#   - the installed zvsim-run runs the installed `zvsmi summary`, and
#     `zvsmi amon`, which loads the installed libzvccrt.so by name;
#   - a C program built against the installed zvcm and zvml through
#     pkg-config runs on the simulator.
#   scripts/check_install.sh BUILD_DIR
# Environment: TMPDIR (the scratch folder is made below it and removed at the
# end), CC, PKG_CONFIG, CMAKE (defaults: cc, pkg-config, cmake).
set -euo pipefail

build=${1:?usage: check_install.sh BUILD_DIR}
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

# ---- the installed tools under the installed simulator
bin=$prefix/bin
hosts=$prefix/share/zvcards/hosts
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

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "install check passed"
