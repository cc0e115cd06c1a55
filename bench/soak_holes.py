#!/usr/bin/env python3
"""Finds the holes in a recording of a sink's monitor against the render of
what was played (both raw 16-bit stereo, 44100 Hz).

usage: soak_holes.py RECORDING REFERENCE

Aligns the first sound of the reference in the recording (or, when the
start was lost, a later moment: "aligned" gives the second), then walks both:
where they differ, the recording either has audio inserted (silence while
the player's stream ran dry) or has lost some of the reference; each such
place is one hole. Prints one line:
  aligned A holes N hole_ms T longest_ms L skipped_ms S matched_s M at_s P
where P lists where the first holes are, in seconds of the song.
"""
import sys

FRAME = 4
RATE = 44100
KEY = 256 * FRAME            # bytes that identify a place in the audio
# The longest hole searched for: songs repeat whole passages, and a longer
# search would take a repeat for the place where the audio goes on.
MAX_GAP = 2 * RATE * FRAME


def common_prefix(a, i, b, j):
    """Bytes from a[i] and b[j] on that are equal, in whole frames."""
    n = 0
    step = 1 << 16
    while True:
        x = a[i + n:i + n + step]
        y = b[j + n:j + n + step]
        if not x or not y:
            break
        if x == y and len(x) == step:
            n += step
            continue
        length = min(len(x), len(y))
        lo, hi = 0, length
        while lo < hi:  # first differing byte within the chunk
            mid = (lo + hi) // 2
            if x[:mid + 1] == y[:mid + 1]:
                lo = mid + 1
            else:
                hi = mid
        n += lo
        break
    return n - n % FRAME


def first_sound(data, start=0):
    for i in range(start - start % FRAME, len(data), FRAME):
        if data[i:i + FRAME] != b"\0\0\0\0":
            return i
    return -1


def next_sound(data, start):
    """Byte offset of the next frame that is not silent, or -1."""
    zero = bytes(1 << 16)
    i = start
    while i < len(data):
        chunk = data[i:i + len(zero)]
        if chunk != zero[:len(chunk)]:
            return first_sound(data[i:i + len(chunk)]) + i
        i += len(chunk)
    return -1


def main():
    rec = open(sys.argv[1], "rb").read()
    ref = open(sys.argv[2], "rb").read()
    start = first_sound(ref)
    i = -1
    # A player may lose the first moments of its stream: align further in.
    for seconds in (0, 0.25, 0.5, 1, 2, 4):
        j = start + int(seconds * RATE) * FRAME
        i = rec.find(ref[j:j + KEY]) if start >= 0 else -1
        while i >= 0 and i % FRAME:
            i = rec.find(ref[j:j + KEY], i + 1)
        if i >= 0:
            break
    if i < 0:
        print("aligned - holes - hole_ms - longest_ms - skipped_ms - matched_s 0 at_s -")
        return
    aligned = (j - start) / (RATE * FRAME)
    holes, hole_bytes, longest, skipped, matched = 0, 0, 0, 0, 0
    places = []
    while i < len(rec) and j < len(ref):
        n = common_prefix(rec, i, ref, j)
        i += n
        j += n
        matched += n
        if i >= len(rec) - KEY or j >= len(ref) - KEY:
            break
        resume = next_sound(rec, i)
        if resume < 0:
            break  # the player stopped: silence to the end
        # Audio inserted: the reference goes on further into the recording.
        q = rec.find(ref[j:j + KEY], i, i + MAX_GAP)
        while q >= 0 and (q - i) % FRAME:
            q = rec.find(ref[j:j + KEY], q + 1, i + MAX_GAP)
        if q >= 0:
            gap, lost = q - i, 0
        else:
            # Audio lost: the recording goes on further into the reference.
            s = ref.find(rec[resume:resume + KEY], j, j + MAX_GAP)
            while s >= 0 and (s - j) % FRAME:
                s = ref.find(rec[resume:resume + KEY], s + 1, j + MAX_GAP)
            if s < 0:
                break  # no longer the same audio
            gap, lost = resume - i, s - j
        holes += 1
        places.append("%.2f" % ((j - start) / (RATE * FRAME)))
        hole_bytes += gap
        longest = max(longest, gap)
        skipped += lost
        i += gap
        j += lost
    ms = 1000.0 / (RATE * FRAME)
    print("aligned %.2f holes %d hole_ms %.1f longest_ms %.1f skipped_ms %.1f matched_s %.1f at_s %s"
          % (aligned, holes, hole_bytes * ms, longest * ms, skipped * ms, matched / (RATE * FRAME),
             ",".join(places[:8]) or "-"))


if __name__ == "__main__":
    main()
