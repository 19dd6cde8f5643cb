# shellcheck shell=bash
# Sourced by the checks that spoil a render's WAV (--wav-values raw: two
# 4-byte floats a frame) as a host would, to see how the recordings' checker
# judges it. Every edit keeps the file's length, so its header stays right.
#   wav_data FILE                  the byte offset of its samples
#   wav_edited SRC DST FROM N TO   DST: SRC with its N frames from frame FROM
#                                  written over those from frame TO
wav_frame_bytes=8

wav_data() {
  local head size
  head=$(($(grep -obUa data "$1" | head -n 1 | cut -d: -f1) + 8))
  size=$(stat -c %s "$1")
  if [ $(((size - head) % wav_frame_bytes)) -ne 0 ]; then
    echo "wav_edit: no whole frames after the data chunk of $1" >&2
    return 1
  fi
  echo "$head"
}

wav_edited() {
  local data
  data=$(wav_data "$1")
  cp "$1" "$2"
  dd if="$1" of="$2" bs="$wav_frame_bytes" iflag=skip_bytes oflag=seek_bytes conv=notrunc \
    skip=$((data + $3 * wav_frame_bytes)) seek=$((data + $5 * wav_frame_bytes)) count="$4" status=none
}
