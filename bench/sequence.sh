#!/usr/bin/env bash
# The sequence benchmark: ten 1080p frames of the sample scene (14 channels, zip) through all four
# filters with `kelvo render`, beside oiiotool copying the same frames one after another, in turns
# in the same run (the machine is shared: quote the ratio, measured pair by pair).
#   bench/sequence.sh KELVO [ROUNDS]
# Then the queue once more at one frame in flight with --stats: each filter's time per frame, to
# hold against kelvo_bench's figure for the same frame.
set -euo pipefail
kelvo=${1:?usage: bench/sequence.sh KELVO [ROUNDS]}
rounds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${KELVO_BENCH_SEQUENCE_DIR:-/tmp/kelvo-bench-sequence}

# The built-in scene at 1920 x 1080 for frames 1 to 10; the folder is named for the scene's text,
# so a changed scene is never read from old frames.
scene_text=$(sed -e 's/"width": *320/"width": 1920/' -e 's/"height": *180/"height": 1080/' \
  -e 's/"frames": *\[[^]]*\]/"frames": [1, 10]/' "$root/samples/scene.json")
frames="$work/frames-$(printf '%s' "$scene_text" | cksum | cut -d' ' -f1)"
if [ ! -f "$frames/sample.0010.exr" ]; then
  echo "rendering the 10 sample frames at 1920x1080 into $frames (once)" >&2
  rm -rf "$frames.part" && mkdir -p "$frames.part"
  printf '%s\n' "$scene_text" >"$frames.part/scene.json"
  "$kelvo" sample "$frames.part/scene.json" -o "$frames.part" -q
  rm -rf "$frames" && mv "$frames.part" "$frames"
fi
out="$work/out"
mkdir -p "$out/kelvo" "$out/copy"

queue=(--filter flare --set "flare.Rend.4=Key Light" --filter glow --filter hilight --filter focus)
render=("$kelvo" render "$frames/sample.%04d.exr" -o "$out/kelvo/out.%04d.exr" --frames 1-10
  --scene "$frames/scene.json" -q "${queue[@]}")
copy=(oiiotool --frames 1-10 "$frames/sample.#.exr" -o "$out/copy/copy.#.exr")

# "wall_seconds peak_KiB cpu_seconds" of one run (cpu: user plus system, every thread); its own
# output is thrown away, a failure stops the benchmark.
measure() {
  local t
  t=$(mktemp)
  if ! /usr/bin/time -f '%e %M %U %S' -o "$t" "$@" >/dev/null 2>&1; then
    echo "sequence benchmark: failed: $*" >&2
    rm -f "$t"
    exit 1
  fi
  tail -n 1 "$t" | awk '{ print $1, $2, $3 + $4 }'
  rm -f "$t"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure "${render[@]}" >/dev/null  # warm-up: the files in the page cache, the libraries loaded
measure "${copy[@]}" >/dev/null
kw=() kp=() kc=() cw=() cp=() cc=() ratio=()
for ((i = 0; i < rounds; i++)); do
  read -r w p c < <(measure "${render[@]}")
  kw+=("$w") kp+=("$p") kc+=("$c")
  read -r w p c < <(measure "${copy[@]}")
  cw+=("$w") cp+=("$p") cc+=("$c")
  ratio+=("$(awk -v a="${kw[i]}" -v b="$w" 'BEGIN { print (a > 0) ? b / a : 0 }')")
done

kwall=$(printf '%s\n' "${kw[@]}" | median) cwall=$(printf '%s\n' "${cw[@]}" | median)
kpeak=$(printf '%s\n' "${kp[@]}" | median) cpeak=$(printf '%s\n' "${cp[@]}" | median)
kcpu=$(printf '%s\n' "${kc[@]}" | median) ccpu=$(printf '%s\n' "${cc[@]}" | median)
speed=$(printf '%s\n' "${ratio[@]}" | median)
echo
echo "Sequence: 10 frames of 1920x1080, 14 channels (zip); kelvo: flare, glow, hilight, focus; median of $rounds rounds"
printf '%-34s %8s %10s %8s %10s\n' "" "wall s" "frames/s" "cpu s" "peak MiB"
printf '%-34s %8.2f %10.2f %8.1f %10.0f\n' "kelvo render (filters, in flight)" "$kwall" "$(awk -v w="$kwall" 'BEGIN { print 10 / w }')" \
  "$kcpu" "$(awk -v k="$kpeak" 'BEGIN { print k / 1024 }')"
printf '%-34s %8.2f %10.2f %8.1f %10.0f\n' "oiiotool copy, one after another" "$cwall" "$(awk -v w="$cwall" 'BEGIN { print 10 / w }')" \
  "$ccpu" "$(awk -v k="$cpeak" 'BEGIN { print k / 1024 }')"
printf 'kelvo frames/s over oiiotool frames/s, pair by pair: %.2fx (goal: at least 3x)\n' "$speed"
# The share of the cores each got is what the machine's other work left: say what that was.
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

echo
echo "One frame in flight, each step's mean per frame (--stats):"
"$kelvo" render "$frames/sample.%04d.exr" -o "$out/kelvo/out.%04d.exr" --frames 1-10 --scene "$frames/scene.json" -q \
  "${queue[@]}" --jobs 1 --stats 2>&1 | grep -E 'mean of|peak memory' | sed 's/^kelvo: /  /'
