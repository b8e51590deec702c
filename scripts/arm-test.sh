#!/usr/bin/env bash
# The AArch64 stage of make test. Cross-builds the inference engine for Linux
# on AArch64 and runs it under QEMU's user-mode emulator (qemu-aarch64):
#   - the engine's tests (nn-layers, nn-kernels-match, nn-models-match,
#     nn-net-plan, ...), which hold the NEON kernels against the reference
#     kernels on the emulated CPU and look for fused multiply-adds in the
#     AArch64 machine code;
#   - nn-run gives every embedded model's output on the sample photographs bit
#     for bit as this machine's (x86-64) build does on its reference path, on
#     the AArch64 reference path and on the NEON path.
# The plugin itself is not built for AArch64 (no GL libraries for it here).
# Without root and without the toolchain it says so and skips.
#
#   scripts/arm-test.sh LINUX_BUILD ARM_BUILD [JOBS]
set -euo pipefail

kModels=(subject-square subject-wide face depth person-detector)
kPhotos=(astronaut.png grace_hopper.jpg)
kIsas=(reference neon)

root="$(cd "$(dirname "$0")/.." && pwd)"
usage="usage: arm-test.sh LINUX_BUILD ARM_BUILD [JOBS]"
lbuild="$(cd "${1:?$usage}" && pwd)"
jobs="${3:-$(nproc)}"
start=$SECONDS

if [ "$(id -u)" -ne 0 ] && ! "$root/scripts/install-deps.sh" > /dev/null 2>&1; then
  echo "== AArch64 stage skipped: the cross compiler or QEMU is missing (as root: scripts/install-deps.sh)"
  exit 0
fi

abuild="$(mkdir -p "${2:?$usage}" && cd "$2" && pwd)"
echo "== AArch64 stage: building $abuild"
"$root/scripts/arm-build.sh" "$abuild" "$jobs"
echo "(build: $((SECONDS - start)) s)"

failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

echo "== the engine's tests under qemu-aarch64"
tests_start=$SECONDS
(cd "$abuild" && ctest --output-on-failure -j "$jobs") || fail "the engine's tests on AArch64"
echo "(tests: $((SECONDS - tests_start)) s)"

echo "== models: AArch64 (reference and NEON) against the x86-64 reference path"
work="$abuild/arm-test"
rm -rf "$work"
mkdir -p "$work"
emulator=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
# outputs NAME: nn-run's options that write $model's outputs to $base-NAME.f32
# (and the face model's boxes to $base-NAME.2.f32), in the array `out`.
outputs() {
  out=(--out "$base-$1.f32")
  [ "$model" = face ] && out+=(--out2 "$base-$1.2.f32")
  return 0
}
for model in "${kModels[@]}"; do
  failed_before=$failed
  failed=0
  suffixes=(.f32)
  [ "$model" = face ] && suffixes+=(.2.f32)
  for photo in "${kPhotos[@]}"; do
    base="$work/$model-${photo%.*}"
    outputs x86
    "$lbuild/nn-run" --model "$model" --image "$root/samples/$photo" --isa reference "${out[@]}"
    for isa in "${kIsas[@]}"; do
      outputs "aarch64-$isa"
      if ! "${emulator[@]}" "$abuild/nn-run" --model "$model" --image "$root/samples/$photo" --isa "$isa" "${out[@]}"; then
        fail "$model on $photo: nn-run --isa $isa did not run"
        continue
      fi
      for suffix in "${suffixes[@]}"; do
        cmp -s "$base-x86$suffix" "$base-aarch64-$isa$suffix" ||
          fail "$model on $photo: the $isa path differs ($base-aarch64-$isa$suffix)"
      done
    done
  done
  [ "$failed" -eq 0 ] && echo "$model: bit for bit on ${kPhotos[*]}, paths ${kIsas[*]}"
  failed=$((failed || failed_before))
done

if [ "$failed" -ne 0 ]; then
  echo "== AArch64 stage FAILED ($((SECONDS - start)) s)" >&2
  exit 1
fi
echo "== AArch64 stage passed in $((SECONDS - start)) s"
