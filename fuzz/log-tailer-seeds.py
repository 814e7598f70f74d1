#!/usr/bin/env python3
"""Writes the log tailer's seed inputs into corpus/log-tailer/.

LogTailerFuzzer.cpp reads its input through FuzzedDataProvider: numbers from the end of
the input, the text of each write from the front (a backslash doubled, a backslash before
any other byte ends the text). Each scenario below is spelled in the harness's steps and
encoded that way, so the seeds start the fuzzer from typical days of a log file. Run it
again after changing the order in which the harness consumes its input.
"""
import pathlib

STEPS = ["read", "append", "truncate", "rewrite", "overwrite", "replace", "remove", "otherDay", "copyTailer"]


class Seed:
    def __init__(self, max_lines, chunk_bytes):
        self.front = bytearray()
        self.back = []  # in the order the harness consumes them
        self.sizes = [0, 0]
        self.day = 0
        self.number(max_lines, -1, 40)
        small = chunk_bytes <= 16
        self.number(1 if small else 0, 0, 255)
        self.number(chunk_bytes, 0, 16 if small else 3000)

    def number(self, value, low, high):
        span, width = high - low, 0
        while width < 8 and (span >> (8 * width)) > 0:
            width += 1
        self.back.extend((value - low).to_bytes(width, "big") if width else b"")

    def step(self, name):
        self.number(STEPS.index(name), 0, len(STEPS) - 1)

    def payload(self, piece, times=1):
        assert len(piece) < 256
        self.front += piece.replace(b"\\", b"\\\\") + b"\\e"
        self.number(1 if times == 1 else 0, 0, 255)
        if times != 1:
            self.number(times, 1, 64)
        return piece * times

    def append(self, piece, times=1):
        self.step("append")
        self.sizes[self.day] += len(self.payload(piece, times))
        return self

    def rewrite(self, piece, times=1):
        self.step("rewrite")
        self.sizes[self.day] = len(self.payload(piece, times))
        return self

    def replace(self, piece):
        self.step("replace")
        self.sizes[self.day] = len(self.payload(piece))
        return self

    def truncate(self, size):
        self.step("truncate")
        self.number(size, 0, self.sizes[self.day] + 8)
        self.sizes[self.day] = size
        return self

    def overwrite(self, at, piece):
        self.step("overwrite")
        self.number(at, 0, self.sizes[self.day])
        self.sizes[self.day] = max(self.sizes[self.day], at + len(self.payload(piece)))
        return self

    def other_day(self):
        self.step("otherDay")
        self.day = 1 - self.day
        return self

    def then(self, name):
        self.step(name)
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


line = b"2025-03-01 12:00:00 GET /api/control/info 200 1ms\n"
seeds = {
    "lines-appended-in-steps": Seed(5, 16).append(line, 3).then("read").append(line, 10).then("read")
    .append(b"a line still being written").then("read").append(b" now done\n"),
    "utf8-sequence-cut-by-the-end": Seed(3, 4).append("été €".encode()[:-2]).then("read")
    .append("€\n".encode()[1:]).then("read").append("日本語\n".encode()),
    "invalid-byte-then-rewrite": Seed(10, 64).append(b"ok\n\xff\n").then("read").append(b"more\n")
    .then("read").rewrite(b"fresh start\n"),
    "grows-past-the-fingerprints": Seed(40, 3000).append(line, 64).then("read").append(line, 64).then("read")
    .truncate(100),
    "day-rotation-and-replacement": Seed(2, 1024).append(line).then("read").other_day().then("read")
    .append(line, 2).then("read").replace(b"replaced\n").then("read").then("remove"),
    "same-size-rewrite": Seed(4, 8).append(b"aaaa\nbbbb\n").then("read").rewrite(b"cccc\nbbbb\n").then("read")
    .overwrite(0, b"dd"),
    "no-lines-wanted": Seed(0, 4).append(line, 3).then("read").append(b"x\n"),
    "copied-tailer": Seed(1, 5).append(line, 2).then("read").then("copyTailer").append(line).then("read")
    .truncate(0),
}
folder = pathlib.Path(__file__).resolve().parent / "corpus" / "log-tailer"
folder.mkdir(parents=True, exist_ok=True)
for name, seed in seeds.items():
    (folder / name).write_bytes(seed.bytes())
