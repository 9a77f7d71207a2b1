#!/usr/bin/env bash
# Builds the Wave reader fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) and runs it for
# a while over a corpus of small Wave files made with sox. Crashes land in the corpus folder as
# crash-*; turn each into a case of WaveRead tests.
# Usage: audiofile/tests/fuzz/run-wave-fuzzer.sh [seconds] [work folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
secs=${1:-60}
work=${2:-/tmp/clipmere-wave-fuzz}
mkdir -p "$work/corpus" "$work/obj"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -I"$root")
srcs=(audiofile/formats/wave.cpp audiofile/formats/raw.cpp audiofile/acmcodec.cpp
      audiofile/audiobase.cpp audiofile/codec.cpp audiofile/options.cpp audiofile/file.cpp
      audiofile/samples.cpp audiofile/settings.cpp audiofile/plugin/bap.cpp
      platform/acm/acm.cpp platform/acm/ima_adpcm.cpp platform/acm/ms_adpcm.cpp
      platform/acm/gsm610.cpp platform/base/berr.cpp platform/base/text.cpp
      platform/base/numtext.cpp)
objs=()
for s in "${srcs[@]}"; do
  o="$work/obj/$(echo "$s" | tr / _).o"
  clang++ "${flags[@]}" -c "$root/$s" -o "$o"
  objs+=("$o")
done
clang++ "${flags[@]}" -fsanitize=fuzzer "$root/audiofile/tests/fuzz/wave_fuzzer.cpp" "${objs[@]}" \
  $(ls "$root"/build*/platform/registry/libcmregistry.a 2>/dev/null | head -1) \
  $(ls "$root"/build*/platform/core/libcmcore.a 2>/dev/null | head -1) \
  -lpugixml -lgsm -o "$work/wave_fuzzer"
if [ -z "$(ls -A "$work/corpus")" ]; then
  for e in "-b 16" "-b 8" "-b 24" "-e float -b 32" "-e u-law" "-e a-law" "-e ima-adpcm" "-e ms-adpcm"; do
    name=$(echo "$e" | tr -c 'a-z0-9' _)
    sox -n -r 8000 -c 1 $e "$work/corpus/$name.wav" synth 0.05 sine 440
  done
  sox -n -r 8000 -c 1 -e gsm-full-rate "$work/corpus/gsm.wav" synth 0.1 sine 440
fi
cd "$work"
./wave_fuzzer -max_total_time="$secs" -max_len=4096 -rss_limit_mb=1024 corpus
