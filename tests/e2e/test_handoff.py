#!/usr/bin/python3
"""Documents named on the command line reach the backend's page: the demo
backend's page reports each file it received (name, type, size and SHA-256,
computed both in the page and by the backend from the posted bytes), and the
test compares that with the files on disk."""
import hashlib
import os

import harness

MiB = 1024 * 1024

STATEMENT = (b"Date,Description,Amount\n"
             b"2024-01-05,\"Coffee, large\",-3.50\n"
             b"2024-01-02,Salary,2500.00\n"
             b"2024-02-10,Rent,-900.25\n")

# (file name, content, media type the page must see). Handed over in this
# order; "skipped" files must not arrive.
LAUNCH_FILES = [
    ('statement "Q1" 2024 – Müller.csv', STATEMENT, "text/csv"),
    ("Übersicht é ß 日本.PDF", bytes(range(256)) * 40, "application/pdf"),
    ("empty", b"", "application/octet-stream"),
    ("back\\slash\nline break.Jpeg", b"\xff\xd8\xff\xe0 not really a jpeg", "image/jpeg"),
    ("archive.tar.gz", b"\x1f\x8b" + b"\0" * 100, "application/octet-stream"),
    (".pdf", b"%PDF-1.4", "application/octet-stream"),
    ("notes.", b"notes", "application/octet-stream"),
    ("too-large.bin", None, "skipped"),        # 100 MiB + 1 byte
    ("largest.bin", "100MiB", "application/octet-stream"),
    ("empty", b"", "application/octet-stream"),  # the same path a second time
]


def large_content(size):
    block = hashlib.sha256(b"zirorez").digest() * (MiB // 32)
    return (block * (size // len(block) + 1))[:size]


class HandOff(harness.AppTestCase):
    def write_launch_files(self):
        folder = self.sandbox.path("statements")
        os.makedirs(folder)
        args, expected = [], []
        for name, content, media_type in LAUNCH_FILES:
            path = os.path.join(folder, name)
            if content is None:
                content = large_content(100 * MiB + 1)
            elif content == "100MiB":
                content = large_content(100 * MiB)
            if not os.path.exists(path):
                with open(path, "wb") as f:
                    f.write(content)
            args.append(path)
            if media_type != "skipped":
                expected.append({"name": name, "type": media_type, "size": len(content),
                                 "sha256": hashlib.sha256(content).hexdigest()})
        # Arguments that name no file are dropped.
        args[1:1] = [folder, os.path.join(folder, "missing.pdf"), "--verbose"]
        return args, expected

    def test_launch_files_arrive_in_the_page(self):
        args, expected = self.write_launch_files()
        record = self.sandbox.path("received.jsonl")
        app = self.launch(args, backend=f"{harness.DEMO_BACKEND} --record {record}")
        harness.wait_until(lambda: len(harness.read_log(record)) >= len(expected), timeout=300,
                           interval=0.5, what=f"{len(expected)} statements to arrive")
        received = harness.read_log(record)
        self.assertEqual([(r["name"], r["type"], r["size"], r["sha256"]) for r in received],
                         [(e["name"], e["type"], e["size"], e["sha256"]) for e in expected])
        # The page saw the same bytes as the backend.
        self.assertEqual([r["page_sha256"] for r in received], [e["sha256"] for e in expected])
        # And read the CSV statement.
        self.assertEqual((received[0]["rows"], received[0]["first_date"], received[0]["last_date"],
                          received[0]["total"]), ("3", "2024-01-02", "2024-02-10", "1596.25"))
        app.wait_for_text(f"{len(expected)} statements received.")

    def test_relative_path_is_read_from_the_working_folder(self):
        with open(os.path.join(self.sandbox.work, "march.csv"), "wb") as f:
            f.write(STATEMENT)
        record = self.sandbox.path("received.jsonl")
        self.launch(["march.csv"], backend=f"{harness.DEMO_BACKEND} --record {record}")
        received = harness.wait_until(lambda: harness.read_log(record), what="the statement")
        self.assertEqual([(r["name"], r["type"], r["sha256"]) for r in received],
                         [("march.csv", "text/csv", hashlib.sha256(STATEMENT).hexdigest())])

    def test_default_backend_runs_out_of_the_box(self):
        app = self.launch()
        app.wait_for_text("zirorez demo backend", "No statements yet.")


if __name__ == "__main__":
    harness.main()
