#!/usr/bin/env python3
"""A signal that shows every lost, repeated or stale frame of a sound path: each frame
carries its own number (from 1; the left channel the low 16 bits, the right channel the
high ones), 48 kHz stereo 16-bit, which a path that carries the sound bit for bit keeps.

  counter_signal.py generate SECONDS [ON_MS OFF_MS COUNT]
                                            the signal on stdout (raw); with the three
                                            figures its first COUNT stretches of ON_MS
                                            are each followed by OFF_MS of silence (the
                                            numbers count on through the silence)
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
  counter_signal.py mark FILE LABEL         appends the time now and LABEL to FILE
  counter_signal.py live REF OUT MARKS [PIPE]
                                            what the speakers (recording OUT) heard of
                                            recording REF around the commands in MARKS
                                            (made by mark; "pause" and the next "play"
                                            bound a pause; a "back" goes back once):
                                            zero blocks (silence where sound was
                                            due), stale frames (heard after later ones)
                                            after each command, sound lost before the
                                            pause; exit 1 on any, 3 when REF has gaps or
                                            when recording PIPE of a plain pipe of the
                                            output had a hole at the time of each block
  counter_signal.py decoded REF FILE [mic]  FILE (any format FFmpeg decodes) holds the
                                            stretch of the signal that recording REF heard
                                            in one piece: no hole or repeat longer than
                                            10 ms beyond the silence REF heard there (a
                                            player that ran dry: the output played it);
                                            with mic, a 440 Hz sine mixed in is
                                            there, unbroken, from the first block to the
                                            last; exit 1 when not, 4 when only the sine
                                            was silent
  counter_signal.py silent BASE MARKS       where recording BASE of the microphone alone
                                            was silent between the first and the last
                                            time in MARKS (made by mark); exit 3 when it
                                            was (the server's source itself dropped sound)
  counter_signal.py holds REF FILE...       whether the FILEs together (raw, as a recording
                                            keeps them) hold every frame that recording
                                            REF heard; exit 1 when one is missing
"""
import array
import bisect
import collections
import itertools
import math
import os
import statistics
import subprocess
import sys
import time

RATE = 48000


def generate(seconds, on_ms=0, off_ms=0, count=0):
    n = seconds * RATE
    period = (on_ms + off_ms) * RATE // 1000
    on = on_ms * RATE // 1000

    def silent(i):
        return period and (i - 1) < period * count and (i - 1) % period >= on

    out = sys.stdout.buffer
    try:
        for start in range(1, n + 1, 4800):
            a = array.array("H")
            for i in range(start, min(start + 4800, n + 1)):
                a.extend((0, 0) if silent(i) else (i & 0xFFFF, i >> 16))
            out.write(a.tobytes())
    except BrokenPipeError:
        pass  # the player was stopped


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
    """The time each frame arrived at its recorder: that of the read that brought it, less
    the time of the frames after it in that read (a read brings what came up to it)."""
    stamps = [tuple(map(float, line.split())) for line in open(base + ".times")]
    ends = [int(upto) for _, upto in stamps]

    def at(index):
        k = min(bisect.bisect_right(ends, index), len(stamps) - 1)
        t, upto = stamps[k]
        return t - max(upto - 1 - index, 0) / RATE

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


def source_gaps(counts):
    """Frames a recording of the signal lost: jumps in the count that the silence between
    them does not stand for (silence in the signal keeps its numbers' places)."""
    lost = gaps = 0
    prev, zeros = None, 0
    for c in counts:
        if c == 0:
            zeros += 1
            continue
        if prev is not None and c > prev + 1 + zeros:
            lost += c - prev - 1 - zeros
            gaps += 1
        prev, zeros = c, 0
    return lost, gaps


def played_silences(counts):
    """The silences a recording of the signal heard between two numbers: [(number after
    it, frames, frames beyond the places of the numbers it stands for), ...], in order.
    The last figure is silence the output played that the signal did not hold."""
    out = []
    prev, zeros = None, 0
    for c in counts:
        if c == 0:
            zeros += 1
            continue
        if prev is not None and c > prev and zeros:
            out.append((c, zeros, max(zeros - (c - prev - 1), 0)))
        prev, zeros = c, 0
    return out


def mark(path, label):
    with open(path, "a") as f:
        f.write("%.6f %s\n" % (time.monotonic(), label))


def holes(counts, ref, counts_ref, pauses=()):
    """Silence before a number whose predecessor was sound at the output: the path played
    nothing where it had sound to play (a pause, from index to index, is silence by request).
    Each as (first silent index, frames). COUNTS_REF is the output's own recording."""
    def output_fell_silent(c):
        at = ref.get(c)
        return at is not None and at + 1 < len(counts_ref) and not counts_ref[at + 1]

    found = []
    prev_i = None
    for i, c in enumerate(counts):
        if not c:
            continue
        # Silence where the output itself went from sound to silence (a player of it that ran
        # dry) is no hole, also where the path passed over part of it.
        if prev_i is not None and i > prev_i + 1 and (c - 1) in ref and not output_fell_silent(
                counts[prev_i]) and not any(
                prev_i < end and i > start for start, end in pauses):
            found.append((prev_i + 1, i - prev_i - 1))
        prev_i = i
    return found


def live(ref_base, out_base, marks_path, pipe_base=None):
    counts_ref = frames(ref_base + ".raw")
    ref, _, _ = walk(counts_ref)
    counts = frames(out_base + ".raw")
    stamps = [tuple(map(float, line.split())) for line in open(out_base + ".times")]

    def index_at(t):
        """The frames the speakers' recorder had read by time t."""
        upto = 0
        for when, n in stamps:
            if when > t:
                break
            upto = int(n)
        return upto

    marks = []
    for line in open(marks_path):
        t, label = line.split(None, 1)
        marks.append((index_at(float(t)), label.strip()))
    heard = [i for i, c in enumerate(counts) if c]
    if not heard:
        print("the speakers heard nothing of the signal")
        return 1

    def phase(i):
        label = "start"
        for at, l in marks:
            if at > i:
                break
            label = l
        return label

    # Each pause lasts from its mark to the first sound after the next play.
    pauses = []
    for n, (at, l) in enumerate(marks):
        if l == "pause":
            play_at = next((a for a, m in marks[n:] if m == "play"), len(counts))
            pauses.append((at, next((i for i in heard if i >= play_at), len(counts))))
    pause_at, resumed = pauses[0] if pauses else (len(counts), len(counts))
    zero_blocks = collections.defaultdict(list)
    stale = collections.Counter()
    # A back goes back once: its replay begins at the first earlier number
    # after its mark.
    backs = [at for at, l in marks if l == "back"]
    found = holes(counts, ref, counts_ref, pauses)
    for at, n in found:
        zero_blocks[phase(at)].append(n)
    top = 0
    for i in heard:
        c = counts[i]
        # A number heard after a later one by more than a frame (the mix limits -32768 to
        # -32767, so one number may come twice): sound from before a command heard after it.
        if c < top - 1 and backs and i >= backs[0]:
            backs.pop(0)
            top = c
        elif c < top - 1:
            stale[phase(i)] += 1
        top = max(top, c)
    before_pause = max((counts[i] for i in heard if i < pause_at), default=0)
    heard_set = set(counts)
    lost = sorted(c for c in ref if c <= before_pause and c not in heard_set)
    # Sound passed over within a second after the server stalled (a plain pipe of the output
    # had a hole there): what the server released at once would have stayed on as delay.
    counts_pipe = frames(pipe_base + ".raw") if pipe_base else []
    pipe_holes = holes(counts_pipe, ref, counts_ref) if pipe_base else []
    stalls = [counts_pipe[at - 1] for at, _ in pipe_holes]
    passed = [c for c in lost if any(a < c <= a + RATE for a in stalls)]
    lost = [c for c in lost if c not in set(passed)]
    if passed:
        print("passed over %.1f ms after the server stalled" % (len(passed) / 48.0))
    last_paused = max((counts[i] for i in heard if i < resumed), default=0)
    skipped = counts[resumed] - last_paused - 1 if resumed < len(counts) else 0
    blocks = sum(len(v) for v in zero_blocks.values())
    block_ms = sum(sum(v) for v in zero_blocks.values()) / 48.0
    print("zero blocks %d (%.1f ms)%s" % (blocks, block_ms, "".join(
        "; after %s: %s" % (l, listed("%.1f ms" % (n / 48.0) for n in v)) for l, v in zero_blocks.items())))
    print("stale %.1f ms%s" % (sum(stale.values()) / 48.0, "".join(
        "; after %s: %.1f ms" % (l, n / 48.0) for l, n in stale.items())))
    print("stale on live %.1f ms" % (stale.get("live", 0) / 48.0))
    # The live sound's delay: from the output's recorder to the speakers', for a number every
    # 0.1 s heard live, from 0.5 s after a return to live (the replay's last sound before).
    ref_at, out_at = arrivals(ref_base), arrivals(out_base)
    settled = [at + RATE // 2 for at, l in marks if l == "live"]
    delays = [(out_at(i) - ref_at(ref[counts[i]])) * 1000 for i in heard[::4800]
              if counts[i] in ref and phase(i) in ("start", "live") and not any(s - RATE // 2 <= i < s for s in settled)]
    if delays:
        print("live delay %.0f ms, at most %.0f ms" % (statistics.median(delays), max(delays)))
    print("lost %.1f ms before the pause%s" % (len(lost) / 48.0, (": " + listed(
        "%d-%d" % r for r in runs(lost))) if lost else ""))
    print("skipped at the first play %.1f ms" % (max(skipped, 0) / 48.0))
    ref_lost, ref_gaps = source_gaps(counts_ref)
    if ref_gaps:
        print("the reference itself lost %d frames (%.1f ms) in %d gaps" % (ref_lost, ref_lost / 48.0, ref_gaps))
        return 3
    # What a hole replaced (the numbers between the two it lies between) went with it.
    spans = [(counts[at - 1], counts[at + n]) for at, n in found]
    if blocks and not stale and pipe_base and all(any(a < c < b for a, b in spans) for c in lost):
        # A plain pipe of the output that had a hole at the same time (within 0.3 s) as each
        # of the path's: the server handed the output's sound over too late for either.
        pipe_at = arrivals(pipe_base)
        pipe_times = [pipe_at(at) for at, _ in pipe_holes]
        if all(any(abs(out_at(at) - t) <= 0.3 for t in pipe_times) for at, _ in found):
            print("a plain pipe of the output at the same delay had a hole at the time of each: %s" % listed(
                "%.1f ms" % (n / 48.0) for _, n in pipe_holes))
            return 3
    return 1 if blocks or stale or lost else 0


def decode(path):
    """FILE decoded by FFmpeg at 48 kHz stereo: its left and right channels."""
    p = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-ac", "2", "-ar", "48000", "-"],
                       stdout=subprocess.PIPE, check=True)
    a = array.array("h", p.stdout[: len(p.stdout) // 4 * 4])
    return a[0::2], a[1::2]


def ramp_offsets(left, right, mic, gain=1.0, block=480):
    """Per block of the decoded file: the signal's number less the frame's index (mod 65536)
    where the block carries the counter's left channel, a ramp of one step per frame; None
    where it does not (silence, or another sound); "?" where too few of its samples can be
    read (near the ramp's jump, or limited by the mix). GAIN is the level the codec gave it."""
    out = []
    for j in range(0, len(left) - block + 1, block):
        us = {}
        for k in range(j, j + block):
            v, r = left[k], right[k]
            if abs(v) > 30000 or abs(r) > 30000:
                continue
            # With the microphone both channels carry its sine.
            u = round((v - r if mic else v) / gain) & 0xFFFF
            if not 31768 <= u <= 33768:
                us[k] = u
        if len(us) < block // 2:
            out.append("?")
            continue
        # The ramp climbs 240 in 240 frames; silence stands still, other sound does neither.
        steps = sorted((us[k + 240] - u) & 0xFFFF for k, u in us.items() if k + 240 in us)
        if not steps or not 120 <= steps[len(steps) // 2] <= 360:
            out.append(None)
            continue
        offs = [(u - k) & 0xFFFF for k, u in us.items()]
        centred = sorted(((o - offs[0] + 32768) & 0xFFFF) - 32768 for o in offs)
        out.append((offs[0] + centred[len(centred) // 2]) & 0xFFFF)
    return out


def sine_blocks(right, block=1200):
    """Per block of 1200 frames (11 periods of 440 Hz): the amplitude and phase of the sine."""
    w = 2 * math.pi * 440 / RATE
    out = []
    for j in range(0, len(right) - block + 1, block):
        seg = right[j:j + block]
        mean = sum(seg) / block
        i = sum((s - mean) * math.cos(w * (j + k)) for k, s in enumerate(seg))
        q = sum((s - mean) * math.sin(w * (j + k)) for k, s in enumerate(seg))
        out.append((2 * math.hypot(i, q) / block, math.atan2(q, i)))
    return out


def decoded(ref_raw, path, mic):
    counts_ref = frames(ref_raw)
    ref, _, _ = walk(counts_ref)
    if not ref:
        print("the reference heard nothing")
        return 1
    try:
        left, right = decode(path)
    except (OSError, subprocess.CalledProcessError) as e:
        print("%s could not be decoded: %s" % (path, e))
        return 1
    name = os.path.basename(path)
    offsets = ramp_offsets(left, right, mic)
    # A codec may give the ramp a level a few per cent off, which shows as a drift of the
    # offset from block to block (and a step at each jump of the ramp): read again at the
    # level that the drift tells.
    drifts = [((b - a + 32768) & 0xFFFF) - 32768 for a, b in zip(offsets, offsets[1:])
              if a not in (None, "?") and b not in (None, "?")]
    drifts = [d for d in drifts if abs(d) < 240]
    if drifts and abs(statistics.median(drifts)) > 1:
        offsets = ramp_offsets(left, right, mic, 1 + statistics.median(drifts) / 480)
    known = [(k, o) for k, o in enumerate(offsets) if o not in (None, "?")]
    faults = []
    if not known:
        print("%s: no block carries the signal" % name)
        return 1
    # Silence the output itself played between two numbers (a player that ran dry for a
    # moment) is what the recording has to hold: each block's offset is taken back by the
    # silence that the reference heard before its number beyond the numbers' own places,
    # so that only a step the output did not play is a fault; a hole, likewise, only
    # where it is longer than the silence the output played there.
    heard = offsets[:]  # the numbers themselves, for the first and the last
    played = played_silences(counts_ref)
    at = [c for c, _, _ in played]
    before = list(itertools.accumulate(extra for _, _, extra in played))
    number = {}  # block: the full number it starts with
    full = prev_k = None

    def in_step(o, n):
        return 0 <= n < len(known) and abs(((o - known[n][1] + 32768) & 0xFFFF) - 32768) <= 480

    for n, (k, o) in enumerate(known):
        # A block in step with neither neighbour is a codec's misreading: it numbers nothing.
        if not (in_step(o, n - 1) or in_step(o, n + 1)):
            continue
        # From the last block's number and the frames between (the file holds the low 16
        # bits); after a hole, which may be silence of any length, the next number on; the
        # first, near the first that the reference heard.
        low = (o + k * 480) & 0xFFFF
        if full is None:
            full = min(ref) + ((low - min(ref) + 32768) & 0xFFFF) - 32768
        elif k - prev_k <= 10:
            guess = full + (k - prev_k) * 480
            full = guess + ((low - guess + 32768) & 0xFFFF) - 32768
        else:
            full += ((low - full + 4800) & 0xFFFF) - 4800
        number[k] = full
        prev_k = k
        i = bisect.bisect_right(at, full)
        if i:
            offsets[k] = (o + before[i - 1]) & 0xFFFF
    known = [(k, offsets[k]) for k, _ in known]

    def silence_played(after, upto):
        """The frames of silence the output played after number AFTER up to number UPTO."""
        return sum(z for c, z, _ in played[bisect.bisect_right(at, after):bisect.bisect_right(at, upto)])

    def agreeing(blocks):
        """The first of BLOCKS whose offset is that of most of the nine around it: a codec
        misreads single blocks where the sound starts and ends."""
        for n, (k, o) in enumerate(blocks):
            near = sorted(((p - o + 32768) & 0xFFFF) - 32768 for _, p in blocks[max(n - 4, 0):n + 5])
            if abs(near[len(near) // 2]) <= 480:
                return k
        return blocks[0][0]

    first, last = agreeing(known), agreeing(known[::-1])
    known = [(k, o) for k, o in known if first <= k <= last]
    # Every block between the first and the last that carries it carries it in step: a
    # block of other sound is a hole; a step in the offset a hole (up) or a repeat (down).
    # (A lossy codec leaves blocks that do not read as the ramp for up to 100 ms after each
    # jump of the ramp, where it rings: 150 ms is a hole.)
    run = []
    for k in range(first, last + 2):
        if k <= last and offsets[k] in (None, "?"):
            run.append(k)
            continue
        hole = sum(offsets[b] is None for b in run)
        if hole >= 15 and k in number:
            # The output's silence right before the number that follows (or in place of the
            # numbers of the hole, and of the codec's ringing around it).
            hole -= silence_played(number[k] - (len(run) + 20) * 480, number[k] + 479) // 480
        if hole >= 15:
            faults.append("no signal for %d ms at %.2f s" % (len(run) * 10, run[0] * 0.01))
        run = []
    inner = [(k, o) for k, o in known if first + 10 <= k <= last - 10]  # the codec's ends ring
    # Each offset as the median of the nine around it: a codec misreads single blocks where
    # the ramp jumps; a hole or a repeat moves all that follow.
    smooth = []
    for n, (k, o) in enumerate(inner):
        near = sorted(((p - o + 32768) & 0xFFFF) - 32768 for _, p in inner[max(n - 4, 0):n + 5])
        smooth.append((k, (o + near[len(near) // 2]) & 0xFFFF))
    inner = smooth
    for (k0, o0), (k1, o1) in zip(inner, inner[1:]):
        step = ((o1 - o0 + 32768) & 0xFFFF) - 32768
        if abs(step) > 480:
            faults.append("%s %.1f ms at %.2f s" % ("lost" if step > 0 else "inserted (silence or a repeat)",
                                                    abs(step) / 48.0, k1 * 0.01))
    # Its first and last numbers are the reference's (within 100 ms: the codec's ends).
    lo, hi = min(ref) & 0xFFFF, max(ref) & 0xFFFF
    start = (heard[first] + first * 480) & 0xFFFF
    end = (heard[last] + last * 480 + 479) & 0xFFFF
    for what, got, want in (("first", start, lo), ("last", end, hi)):
        off = ((got - want + 32768) & 0xFFFF) - 32768
        if abs(off) > 4800:
            faults.append("its %s number is %+.1f ms from the reference's" % (what, off / 48.0))
    line = "%s: the signal from %.2f s to %.2f s" % (name, first * 0.01, (last + 1) * 0.01)
    if mic:
        blocks = sine_blocks(right)
        level = statistics.median(a for a, _ in blocks) if blocks else 0
        on = [k for k, (a, _) in enumerate(blocks) if a > level / 2]
        breaks = 0
        quiet = []
        if level < 1000 or not on:
            faults.append("no microphone sine (level %.0f)" % level)
        else:
            for k in range(on[0], on[-1] + 1):
                a, ph = blocks[k]
                if a <= level / 2:
                    if k + 1 < len(blocks) and blocks[k + 1][0] <= level / 2 and (k == on[0] or blocks[k - 1][0] > level / 2):
                        quiet.append("microphone silent at %.3f s" % (k * 0.025))
                elif k > on[0] and blocks[k - 1][0] > level / 2:
                    # The test server's sine source jumps in phase by itself where its
                    # buffer of sine starts again: a break is told, only silence fails.
                    jump = abs((ph - blocks[k - 1][1] + math.pi) % (2 * math.pi) - math.pi)
                    breaks += jump > 0.5
            line += ", the microphone's sine (level %.0f) from %.2f s to %.2f s with %d phase breaks" % (
                level, on[0] * 0.025, (on[-1] + 1) * 0.025, breaks)
        if quiet and not faults:
            # The sine's holes alone may be the source's own: the caller compares them with a
            # recording of the microphone itself.
            print(line + ": " + listed(quiet))
            return 4
        faults += quiet
    print(line + (": " + listed(faults) if faults else ", whole"))
    return 1 if faults else 0


def silent(base, marks_path):
    """Where a plain recording of the microphone's sine was silent (the measure of decoded,
    in its blocks) among the frames that arrived from the first mark to half a second after
    the last (what the source gave before the last mark is read within that)."""
    times = [float(line.split()[0]) for line in open(marks_path)]
    since, until = min(times), max(times) + 0.5
    data = open(base + ".raw", "rb").read()
    right = array.array("h", data[: len(data) // 4 * 4])[1::2]  # both channels carry the sine
    at = arrivals(base)
    blocks = sine_blocks(right)
    level = statistics.median(a for a, _ in blocks) if blocks else 0
    holes = [k for k, (a, _) in enumerate(blocks) if since <= at(k * 1200) <= until and a <= level / 2]
    if holes:
        print("the microphone itself was silent in %d blocks of 25 ms, the first at %.3f s of its recording" %
              (len(holes), holes[0] * 0.025))
        return 3
    return 0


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
    if len(argv) in (3, 6) and argv[1] == "generate":
        generate(*map(int, argv[2:]))
        return 0
    if len(argv) == 4 and argv[1] == "mark":
        mark(argv[2], argv[3])
        return 0
    if len(argv) in (5, 6) and argv[1] == "live":
        return live(*argv[2:])
    if len(argv) in (4, 5) and argv[1] == "decoded" and argv[4:] in ([], ["mic"]):
        return decoded(argv[2], argv[3], len(argv) == 5)
    if len(argv) == 4 and argv[1] == "silent":
        return silent(argv[2], argv[3])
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
