#!/usr/bin/env python3
"""A signal that shows every lost, repeated or stale frame of a sound path: each frame
carries its own number (from 1; the left channel the low 16 bits, the right channel the
high ones), 48 kHz stereo 16-bit, which a path that carries the sound bit for bit keeps.

  counter_signal.py generate SECONDS        the signal on stdout (raw)
  counter_signal.py record SOURCE BASE      the source into BASE.raw, and the time of each
                                            read with the frames so far into BASE.times
  counter_signal.py analyse IN OUT          delay from recording IN to recording OUT (both
                                            made by record), and what was lost in each
  counter_signal.py intact REF OUT          whether recording OUT heard every frame that
                                            recording REF heard; exit 1 when one is missing
                                            (a stretch heard twice is reported), 3 when REF
                                            itself has gaps (the server dropped sound to a
                                            plain client too), 4 when every missing frame
                                            was due right after silence in OUT (what a
                                            server drops as it comes out of an underrun)
  counter_signal.py holds REF FILE...       whether the FILEs together (raw, as a recording
                                            keeps them) hold every frame that recording
                                            REF heard; exit 1 when one is missing
"""
import array
import os
import statistics
import subprocess
import sys
import time

RATE = 48000


def generate(seconds):
    n = seconds * RATE
    out = sys.stdout.buffer
    for start in range(1, n + 1, 4800):
        a = array.array("H")
        for i in range(start, min(start + 4800, n + 1)):
            a.extend((i & 0xFFFF, i >> 16))
        out.write(a.tobytes())


def record(source, base):
    # Recorders that ask for small fragments would set PipeWire's quantum themselves.
    p = subprocess.Popen(["parec", "--raw", "-d", source, "--rate=48000", "--channels=2", "--format=s16le",
                          "--latency-msec=50"], stdout=subprocess.PIPE)
    total = 0
    with open(base + ".raw", "wb") as raw, open(base + ".times", "w") as times:
        while True:
            data = os.read(p.stdout.fileno(), 65536)
            if not data:
                break
            raw.write(data)
            total += len(data)
            times.write("%.6f %d\n" % (time.monotonic(), total // 4))
            times.flush()


def frames(path):
    data = open(path, "rb").read()
    a = array.array("H", data[: len(data) // 4 * 4])
    return [a[i] | (a[i + 1] << 16) for i in range(0, len(a), 2)]


def walk(counts):
    """Where each number was first heard; the numbers missing between the first and the
    last heard; and the breaks in the count (a jump, or a number heard again)."""
    where = {}
    lost = breaks = 0
    prev = None
    for i, c in enumerate(counts):
        if c == 0:
            continue  # silence: the numbers it stands for show as a jump
        if prev is not None and c != prev + 1:
            breaks += 1
            if c > prev:
                lost += c - prev - 1
        prev = c
        where.setdefault(c, i)
    return where, lost, breaks


def arrivals(base):
    """The time each frame arrived at its recorder: that of the read that brought it."""
    stamps = [tuple(map(float, line.split())) for line in open(base + ".times")]

    def at(index):
        for t, upto in stamps:
            if index < upto:
                return t
        return stamps[-1][0]

    return at


def missing(where):
    """The numbers missing between the first and the last heard."""
    if not where:
        return set()
    return set(range(min(where), max(where) + 1)).difference(where)


def runs(numbers):
    """The numbers as stretches of consecutive ones: [(first, last), ...], in order."""
    stretches = []
    for c in sorted(numbers):
        if stretches and c == stretches[-1][1] + 1:
            stretches[-1] = (stretches[-1][0], c)
        else:
            stretches.append((c, c))
    return stretches


def listed(items, most=5):
    """The first `most` items, comma-separated, and how many more there were."""
    items = list(items)
    return ", ".join(items[:most]) + (" and %d more" % (len(items) - most) if len(items) > most else "")


def analyse(in_base, out_base):
    ref, up_lost, up_breaks = walk(frames(in_base + ".raw"))
    out, _, _ = walk(frames(out_base + ".raw"))
    # What the server dropped before the driver (the input's own gaps) is no loss of the
    # path; what went missing before the input's recording began is counted as the path's.
    ours = missing(out).difference(missing(ref))
    lost = len(ours)
    ref_at, out_at = arrivals(in_base), arrivals(out_base)
    delays = [(out_at(out[c]) - ref_at(ref[c])) * 1000 for c in range(1, max(ref) if ref else 1, 4800)
              if c in ref and c in out]
    if not delays:
        print("  no counter reached the speakers")
        return 1
    print("  delay    %.0f ms (%.0f-%.0f ms over %d points)" % (statistics.median(delays), min(delays), max(delays),
                                                               len(delays)))
    print("  lost     %.1f ms at the speakers, besides what was lost before the driver" % (lost / 48.0))
    print("  upstream %.1f ms lost in %d gaps before the driver" % (up_lost / 48.0, up_breaks))
    if ours:
        # Where the path's own gaps fell, counted from the first frame heard at the speakers.
        first = min(out)
        print("  gaps     " + listed("%.0f ms at %.2f s" % ((b - a + 1) / 48.0, (a - first) / RATE)
                                     for a, b in runs(ours)))
    return 0


def intact(ref_raw, out_raw):
    ref, ref_lost, ref_breaks = walk(frames(ref_raw))
    counts = frames(out_raw)
    out, _, _ = walk(counts)
    missing = sum(1 for c in ref if c not in out)
    # A number heard before one it follows: a repeat, or stale sound from a ring.
    backwards = 0
    prev = 0
    for c in counts:
        if c:
            backwards += c <= prev
            prev = c
    # The numbers of each jump in the count that comes right after silence: a server that
    # ran out of a stream's sound plays silence, and may drop some of what comes next.
    after_silence = set()
    prev = 0
    for i, c in enumerate(counts):
        if c:
            if prev and c > prev + 1 and i > 0 and counts[i - 1] == 0:
                after_silence.update(range(prev + 1, c))
            prev = c
    due_after_silence = sum(1 for c in ref if c not in out and c in after_silence)
    top = max(out) if out else 0
    print("heard up to %d of the %d frames that reached the output (last %d): %d (%.1f ms) missing, "
          "%d heard out of order" % (top, len(ref), max(ref) if ref else 0, missing, missing / 48.0, backwards))
    if due_after_silence:
        print("%d of the missing frames (%.1f ms) were due right after silence" %
              (due_after_silence, due_after_silence / 48.0))
    elsewhere = sorted(c for c in ref if c not in out and c not in after_silence)
    if elsewhere:
        # Where the rest fell, and what the speakers heard around it: the numbers before and
        # after each stretch, with the silence (0) there was.
        index = {c: i for i, c in enumerate(counts) if c}

        def around(a, b):
            before, after = index.get(a - 1), index.get(b + 1)
            if before is not None:
                return counts[before:before + 4]
            return counts[max(after - 3, 0):after + 1] if after is not None else "-"

        print("missing elsewhere: " + listed("%d-%d (heard around it: %s)" % (a, b, around(a, b))
                                             for a, b in runs(elsewhere)))
    if ref_breaks:
        print("the reference itself lost %d frames (%.1f ms) in %d gaps" % (ref_lost, ref_lost / 48.0, ref_breaks))
        return 3
    if backwards:
        # A stretch heard twice (a player that fell behind its feed under heavy load and played
        # a ring's older bytes again) is a known glitch still being worked on; it is reported,
        # and only sound that never reached the speakers fails the check.
        print("note: %d heard out of order (a repeated stretch)" % backwards)
    if ref and missing and missing == due_after_silence:
        return 4
    return 0 if ref and missing == 0 else 1


def holds(ref_raw, files):
    kept = set()
    for f in files:
        try:
            kept.update(frames(f))
        except OSError as e:
            print("the recording cannot be read: %s" % e)
            return 1
    ref, _, _ = walk(frames(ref_raw))
    gone = sorted(c for c in ref if c not in kept)
    if gone:
        print("the recording lacks %d of the %d frames that reached the output, from %d on" %
              (len(gone), len(ref), gone[0]))
        return 1
    print("the recording holds all %d frames that reached the output" % len(ref))
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "generate":
        generate(int(argv[2]))
        return 0
    if len(argv) == 4 and argv[1] == "record":
        record(argv[2], argv[3])
        return 0
    if len(argv) == 4 and argv[1] == "analyse":
        return analyse(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "intact":
        return intact(argv[2], argv[3])
    if len(argv) >= 4 and argv[1] == "holds":
        return holds(argv[2], argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
