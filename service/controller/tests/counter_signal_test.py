#!/usr/bin/env python3
"""How counter_signal.py decoded judges a saved file against the output's recording: a
silence the output itself played is sound the file has to hold, and nothing else is; and
how a hole in the microphone's sine is told apart, to be laid at the source's door only
where a plain recording of the microphone (silent) heard it too; and how a hole in the live
path is laid at the server's door only where a plain pipe of the output had one at that time.
Exit 77 (skip) without ffmpeg."""
import array
import contextlib
import io
import math
import os
import shutil
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import counter_signal  # noqa: E402

FRAMES = 6 * counter_signal.RATE  # as long as the saved cases' signal: its numbers wrap at 65536
QUANTUM = 1024  # what a player that runs dry leaves silent on PipeWire


def counts(silences):
    """The counter from 1 with SILENCES, (number, frames, in place) each: FRAMES of silence
    before NUMBER, in place of the numbers before it or between two of them."""
    out = [0] * 2000  # the output before the signal
    n = 1
    for at, length, in_place in sorted(silences) + [(FRAMES + 1, 0, False)]:
        out.extend(range(n, at - length if in_place else at))
        out.extend([0] * length)
        n = at
    return out


def raw(numbers):
    a = array.array("H")
    for c in numbers:
        a.extend((c & 0xFFFF, c >> 16))
    return a.tobytes()


def sine(n, holes):
    """The test world's microphone: 440 Hz at half of full scale, silent for (frame,
    frames) each of HOLES (a source that ran dry goes on with its sine afterwards)."""
    out = [int(16384 * math.sin(2 * math.pi * 440 * i / counter_signal.RATE)) for i in range(n)]
    for at, length in holes:
        out[at:at + length] = [0] * length
    return out


def mixed(numbers, holes):
    """The counter and the microphone as the daemon mixes them: summed, limited."""
    a = array.array("h")
    for c, m in zip(numbers, sine(len(numbers), holes)):
        for v in (c & 0xFFFF, c >> 16):
            a.append(max(-32768, min(32767, (v - 65536 if v >= 32768 else v) + m)))
    return a.tobytes()


def judge(tmp, ref, saved, mic_holes=None):
    with open(os.path.join(tmp, "reference.raw"), "wb") as f:
        f.write(raw(counts(ref)))
    path = os.path.join(tmp, "saved.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(counter_signal.RATE)
        w.writeframes(raw(counts(saved)) if mic_holes is None else mixed(counts(saved), mic_holes))
    said = io.StringIO()
    with contextlib.redirect_stdout(said):
        verdict = counter_signal.decoded(os.path.join(tmp, "reference.raw"), path, mic_holes is not None)
    return verdict, said.getvalue().strip()


def judge_source(tmp, holes, since, until):
    """silent on a plain recording of the microphone with HOLES, read 50 ms at a time from
    time 100 on, between marks at SINCE and UNTIL seconds into it."""
    base = os.path.join(tmp, "microphone")
    n = FRAMES
    with open(base + ".raw", "wb") as f:
        f.write(array.array("h", (m for m in sine(n, holes) for _ in (0, 1))).tobytes())
    with open(base + ".times", "w") as f:
        f.writelines("%.6f %d\n" % (100 + upto / counter_signal.RATE, upto) for upto in range(2400, n + 1, 2400))
    with open(os.path.join(tmp, "marks"), "w") as f:
        f.write("%.6f record\n%.6f stop\n" % (100 + since, 100 + until))
    with contextlib.redirect_stdout(io.StringIO()):
        return counter_signal.silent(base, os.path.join(tmp, "marks"))


def judge_live(tmp, out_holes, pipe_holes, ref_silences=()):
    """live on the speakers' recording with OUT_HOLES against the output's with REF_SILENCES
    (as counts takes them), no command given, with a plain pipe's recording with PIPE_HOLES
    (silence in place of numbers, each); all three read 50 ms at a time from time 100 on."""
    for name, silences in (("reference", list(ref_silences)), ("heard", [(at, n, True) for at, n in out_holes]),
                           ("pipe", [(at, n, True) for at, n in pipe_holes])):
        numbers = counts(silences)
        with open(os.path.join(tmp, name + ".raw"), "wb") as f:
            f.write(raw(numbers))
        with open(os.path.join(tmp, name + ".times"), "w") as f:
            f.writelines("%.6f %d\n" % (100 + upto / counter_signal.RATE, upto)
                         for upto in range(2400, len(numbers) + 1, 2400))
    open(os.path.join(tmp, "marks"), "w").close()
    with contextlib.redirect_stdout(io.StringIO()):
        return counter_signal.live(*(os.path.join(tmp, n) for n in ("reference", "heard", "marks", "pipe")))


A, B = 168000, 100000  # 3.5 s and 2.1 s into the signal (past a wrap of the numbers)
CASES = [
    # what the output played (the reference)  what the file holds                 whole
    ("silence the output played is held", [(A, QUANTUM, False)], [(A, QUANTUM, False)], True),
    ("two such silences are held", [(B, QUANTUM, False), (A, 2 * QUANTUM, False)],
     [(B, QUANTUM, False), (A, 2 * QUANTUM, False)], True),
    ("silence in place of numbers is held", [(A, 2 * QUANTUM, True)], [(A, 2 * QUANTUM, True)], True),
    ("silence the output did not play", [], [(A, QUANTUM, False)], False),
    ("the output's silence elsewhere", [(B, QUANTUM, False)], [(A, QUANTUM, False)], False),
    ("the output's silence left out", [(A, QUANTUM, False)], [], False),
    ("more silence than the output played", [(A, QUANTUM, False)], [(A, 2 * QUANTUM, False)], False),
    ("a long silence the output played is held", [(A, 30 * QUANTUM, False)], [(A, 30 * QUANTUM, False)], True),
    ("a long silence the output did not play", [(A, QUANTUM, False)], [(A, 30 * QUANTUM, False)], False),
]
# With the microphone: 0 whole, 4 only the sine silent (for silent to judge), 1 otherwise.
MIC_CASES = [
    # what the file holds: counter's silences, sine's holes                    verdict
    ("counter and sine whole", [], [], 0),
    ("the sine silent for 60 ms", [], [(A, 2880)], 4),
    ("the sine silent, and the counter too", [(A, QUANTUM, False)], [(A, 2880)], 1),
]
# A plain recording of the microphone, 6 s: 3 when it was silent between the marks.
SOURCE_CASES = [
    # its holes               marks (s)   verdict
    ("whole", [], (0.5, 5.5), 0),
    ("silent between the marks", [(A, QUANTUM)], (0.5, 5.5), 3),
    ("silent before the first mark", [(A, QUANTUM)], (4.0, 5.5), 0),
    ("silent after the last mark", [(A, QUANTUM)], (0.5, 2.0), 0),
]

# The live path against a plain pipe of the output: 3 (the server's) only where the pipe had a
# hole at the time of each of the path's.
LIVE_CASES = [
    # the speakers' holes     the pipe's holes        verdict
    ("whole", [], [], 0),
    ("a hole the pipe had not", [(A, 4 * QUANTUM)], [], 1),
    ("a hole the pipe had at the same time", [(A, 4 * QUANTUM)], [(A + 2400, 3 * QUANTUM)], 3),
    ("a hole the pipe had 1.4 s before", [(A, 4 * QUANTUM)], [(B, 4 * QUANTUM)], 1),
    ("two holes, the pipe only one", [(B, QUANTUM), (A, QUANTUM)], [(A, QUANTUM)], 1),
    # The output fell silent itself (a player of it ran dry) at A; the path passed over the
    # first numbers after that silence, and the silence with them, to keep its delay. That
    # is no hole, and what it passed over is lost only where the server had not stalled
    # (the pipe's hole) within a second before.
    ("passed over after the server stalled", [(A + 2 * QUANTUM, 2 * QUANTUM)], [(A - 6 * QUANTUM, 4 * QUANTUM)], 0,
     [(A, 12 * QUANTUM, False)]),
    ("passed over where the server had not stalled", [(A + 2 * QUANTUM, 2 * QUANTUM)], [], 1,
     [(A, 12 * QUANTUM, False)]),
]


def main():
    if not shutil.which("ffmpeg"):
        print("SKIP: ffmpeg is not installed")
        return 77
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, ref, saved, whole in CASES:
            verdict, said = judge(tmp, ref, saved)
            ok = (verdict == 0) == whole
            failed += not ok
            print("%s: %s (%s)" % ("ok" if ok else "FAIL", name, said))
        for name, saved, holes, want in MIC_CASES:
            verdict, said = judge(tmp, [], saved, holes)
            failed += verdict != want
            print("%s: %s (%d: %s)" % ("ok" if verdict == want else "FAIL", name, verdict, said))
        for name, holes, pipe, want, *ref in LIVE_CASES:
            verdict = judge_live(tmp, holes, pipe, *ref)
            failed += verdict != want
            print("%s: the live path, %s (%d)" % ("ok" if verdict == want else "FAIL", name, verdict))
        for name, holes, (since, until), want in SOURCE_CASES:
            verdict = judge_source(tmp, holes, since, until)
            failed += verdict != want
            print("%s: the microphone itself %s (%d)" % ("ok" if verdict == want else "FAIL", name, verdict))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
