#!/usr/bin/env python3
"""How counter_signal.py decoded judges a saved file against the output's recording: a
silence the output itself played is sound the file has to hold, and nothing else is.
Exit 77 (skip) without ffmpeg."""
import array
import contextlib
import io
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


def judge(tmp, ref, saved):
    with open(os.path.join(tmp, "reference.raw"), "wb") as f:
        f.write(raw(counts(ref)))
    path = os.path.join(tmp, "saved.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(counter_signal.RATE)
        w.writeframes(raw(counts(saved)))
    said = io.StringIO()
    with contextlib.redirect_stdout(said):
        verdict = counter_signal.decoded(os.path.join(tmp, "reference.raw"), path, False)
    return verdict, said.getvalue().strip()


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
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
