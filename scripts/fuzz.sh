#!/usr/bin/env bash
# The libFuzzer targets of the TIFF library and the codec layer (clang, ASan + UBSan).
#   scripts/fuzz.sh            build, then run each target once over its committed corpus
#   scripts/fuzz.sh SECONDS    build, then fuzz each target for SECONDS (new inputs go to
#                              build/fuzz/found/<target>, crashes to build/fuzz/crash-*)
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-}
targets=(dir lzw lzwpred packbits deflate next thunderscan g3 g3twod g4 rle rlew jpeg psres exif psd jpegcodec png gif tiff bmp pcx sct pict eps)
exe() {
  case $1 in
    dir) echo IgcTiffFuzzDir ;;
    psres) echo IgcFfPhotoshopFuzzResources ;;
    exif) echo IgcExifFuzzDir ;;
    psd) echo IgcFfPsdFuzz ;;
    jpegcodec) echo IgcFfJpegFuzz ;;
    png) echo IgcFfPngFuzz ;;
    gif) echo IgcFfGifFuzz ;;
    eps) echo IgcFfEpsFuzz ;;
    tiff) echo IgcFfTiffFuzz ;;
    bmp) echo IgcFfBmpFuzz ;;
    pcx) echo IgcFfPcxFuzz ;;
    sct) echo IgcFfSctFuzz ;;
    pict) echo IgcFfPictFuzz ;;
    *) echo "IgcTiffFuzz_$1" ;;
  esac
}
# The folder of a target's binary and corpus.
home() { case $1 in psres | exif | psd | jpegcodec | png | gif | tiff | bmp | pcx | sct | pict | eps) echo fuzz/IgcFf ;; *) echo fuzz/IgcFf/IgcTiff ;; esac; }
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPICTAVO_FUZZ=ON \
  -DPICTAVO_TESTS=OFF -DPICTAVO_BENCH=OFF >/dev/null || exit 1
bins=()
for t in "${targets[@]}"; do bins+=("$(exe "$t")"); done
cmake --build build/fuzz -j "${JOBS:-4}" --target "${bins[@]}" || exit 1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  bin=build/fuzz/$(home "$t")/$(exe "$t")
  corpus=$(home "$t")/corpus/$t
  if [[ -z $seconds ]]; then
    # Every committed input once, no mutation: the same inputs on every run.
    "$bin" -runs=0 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="build/fuzz/crash-$t-" "$corpus" \
      >"build/fuzz/$t.log" 2>&1 || { echo "FAIL $t (build/fuzz/$t.log)"; status=1; }
  else
    mkdir -p "build/fuzz/found/$t"
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="build/fuzz/crash-$t-" \
      "build/fuzz/found/$t" "$corpus" >"build/fuzz/$t.log" 2>&1 || { echo "FAIL $t (build/fuzz/$t.log)"; status=1; }
  fi
  grep -E "^#[0-9]+.*(DONE|INITED)|Done [0-9]+ runs" "build/fuzz/$t.log" | tail -1 | sed "s/^/$t: /"
done
exit $status
