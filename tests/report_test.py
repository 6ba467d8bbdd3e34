#!/usr/bin/env python3
"""--report=json against its installed schema (python3-jsonschema): a
success with every kind of operation, warnings, and each kind of error,
with the facts checked against the files themselves (sha256sum's digest,
zlib's CRC-32 of the binary written).

Usage: report_test.py CLI SCHEMA
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import zlib

import jsonschema

cli, schema_path = sys.argv[1], sys.argv[2]
with open(schema_path) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(folder, arguments, report="report.json"):
    """The converter in FOLDER; its exit status, standard error and report."""
    path = os.path.join(folder, report)
    if os.path.exists(path):
        os.remove(path)
    done = subprocess.run([cli, "--report=json=" + report] + arguments, cwd=folder,
                          stdin=subprocess.DEVNULL, capture_output=True)
    with open(path) as f:
        text = f.read()
    parsed = json.loads(text)
    errors = sorted(validator.iter_errors(parsed), key=str)
    check(not errors, "%s: the report validates: %s" % (arguments, [e.message for e in errors]))
    check(parsed["exit_status"] == done.returncode,
          "%s: exit status %d in the report, %d of the process"
          % (arguments, parsed["exit_status"], done.returncode))
    return done.returncode, done.stderr.decode(), parsed


with tempfile.TemporaryDirectory() as folder:
    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    def read(name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    def record(kind, address, data, checksum=None):
        body = bytes([len(data), address >> 8, address & 0xFF, kind]) + data
        if checksum is None:
            checksum = -sum(body) & 0xFF
        return (":" + (body + bytes([checksum])).hex().upper() + "\r\n").encode()

    end = record(1, 0, b"")
    write("boot.bin", bytes(range(256)) * 4)
    write("app.hex", record(5, 0, bytes.fromhex("11223344")) +
          record(0, 0x100, bytes.fromhex("0102030A")) + end)
    # The third record's checksum is wrong.
    write("bad.hex", record(0, 0, b"A") + record(0, 1, b"B") + record(0, 2, b"C", 0) + end)
    write("unfinished.hex", record(0, 0, b"A"))

    # A success: two inputs, every kind of operation, an output whose size,
    # digest and CRC-32 the report gives.
    status, err, report = run(folder, [
        "--fill=gaps", "--start-address=keep", "--place-at=0x08000000", "boot.bin",
        "--offset=0x08010000", "app.hex", "--crop=0x08000000-0x0801FFFF",
        "--exclude=0x08000010+16", "--fill-range=0x08000010+8", "--pad-to=0x08010100",
        "--swap=2", "--set=0x08000004:CAFE", "--crc=CRC-32", "--checksum=sum16,negate",
        "--hash=sha256", "--length=u32,over=0x08000000-0x080007FF",
        "-O", "binary", "fw.bin"])
    check(status == 0, "the success succeeds: " + err)
    check([i["format"] for i in report["inputs"]] == ["binary", "intel-hex"], "the inputs' formats")
    check(report["inputs"][1]["start_address"] == {"kind": "linear", "value": 0x11223344,
                                                   "address": 0x11223344}, "the start address")
    check(report["inputs"][1]["runs"] == [{"first": 0x100, "last": 0x103}],
          "the runs as loaded, before the move")
    kinds = [o["kind"] for o in report["operations"]]
    check(kinds == ["crop", "exclude", "fill-range", "pad-to", "swap", "set", "crc", "checksum",
                    "hash", "length"], "every operation: %s" % kinds)
    output = report["outputs"][0]
    written = read("fw.bin")
    check(output["size"] == len(written), "the output's size")
    check(output["sha256"] == hashlib.sha256(written).hexdigest(), "the output's SHA-256")
    check(output["image_crc32"] == "0x%08X" % zlib.crc32(written), "the image's CRC-32")
    check(output["records"] is None and output["data_bytes"] == len(written), "binary has no records")
    digest = next(o for o in report["operations"] if o["kind"] == "hash")
    range_bytes = written[:digest["range"]["last"] - 0x08000000 + 1]
    check(digest["value"] == hashlib.sha256(range_bytes).hexdigest(), "the digest stored")
    check(report["errors"] == [] and report["warnings"] == [],
          "no error, no warning: %s" % (report["errors"] + report["warnings"]))

    # The same as Intel HEX: records counted, the CRC-32 that of the bytes.
    status, err, report = run(folder, ["--fill=gaps", "--place-at=0x08000000", "boot.bin", "fw.hex"])
    output = report["outputs"][0]
    # 32 data records, one of the upper address, the end record.
    check(status == 0 and output["records"] == 34 and output["data_bytes"] == 1024,
          "Intel HEX records: %s" % output)
    check(output["image_crc32"] == "0x%08X" % zlib.crc32(bytes(range(256)) * 4), "CRC-32 of data")

    # Warnings: an input taken as binary after a reader's reason, gap bytes
    # in a CRC's range, fill made by --swap; each at its input or alone.
    status, err, report = run(folder, [
        "--fallback=binary", "--checksum-errors=stop", "bad.hex", "--offset=0x1001", "boot.bin",
        "--crc=CRC-32", "--swap=4", "out.hex"])
    check(status == 0, "warnings are no failure: " + err)
    taken = report["inputs"][0]["warnings"]
    check(len(taken) == 1 and taken[0].get("file") == "bad.hex" and taken[0].get("line") == 3
          and taken[0].get("column") == 12, "a reader's reason at its place: %s" % taken)
    alone = [w["message"] for w in report["warnings"]]
    check(any(m.startswith("--crc: ") for m in alone) and any(m.startswith("--swap=4: ")
                                                              for m in alone),
          "the operations' warnings: %s" % alone)

    # Each kind of error: a load refused at its place, an input that cannot
    # be opened, an output that cannot be written, an operation refused, a
    # usage error found once the input is known, a stored value that differs.
    cases = [
        (["bad.hex", "out.hex"], 1, {"file": "bad.hex", "line": 3, "column": 12}),
        (["--missing-end=stop", "unfinished.hex", "out.hex"], 1, {"file": "unfinished.hex"}),
        (["missing.hex", "out.hex"], 1, {"file": "missing.hex"}),
        (["boot.bin", "no/such/folder/out.hex"], 1, {}),
        (["boot.bin", "--crc=CRC-32,at=0x10", "out.hex"], 1, {}),
        (["-O", "s-records", "-s", "255", "--offset=0x10000", "boot.bin", "out.s19"], 2, {}),
        # Refused as the command line is read: the report is written still.
        (["--crc=CRC-99", "boot.bin", "out.hex"], 2, {}),
    ]
    for arguments, expected, fields in cases:
        status, err, report = run(folder, arguments)
        check(status == expected, "%s: exit status %d: %s" % (arguments, status, err))
        check(report["errors"], "%s: the error is reported" % arguments)
        check(report["outputs"] == [], "%s: no output" % arguments)
        first = report["errors"][0] if report["errors"] else {}
        for key, value in fields.items():
            check(first.get(key) == value, "%s: %s of %s" % (arguments, key, first))
        # Each error's message stands on standard error as it is.
        for error in report["errors"]:
            check(error["message"] in err, "%s: %r on standard error" % (arguments, error["message"]))

    # --info checks a value: the report tells whether it matches.
    run(folder, ["-q", "boot.bin", "--crc=CRC-32", "signed.hex"])
    write("tampered.hex", read("signed.hex").replace(b":20000000000102", b":20000000010102"))
    for name, expected in (("signed.hex", 0), ("tampered.hex", 1)):
        # The record changed keeps its old checksum: passed over.
        status, err, report = run(folder, ["--info", "--checksum-errors=ignore", name,
                                           "--crc=CRC-32"])
        check(status == expected, "--info --crc on %s: %d" % (name, status))
        check(report["operations"][0].get("matches") == (expected == 0), "--info: matches")

    # A manifest's report holds each job's, also of one that failed and of
    # one not run.
    with open(os.path.join(folder, "m.json"), "w") as f:
        json.dump({"jobs": [{"inputs": ["boot.bin"], "outputs": ["j1.hex"]},
                            {"name": "broken", "inputs": ["bad.hex"], "outputs": ["j2.hex"]},
                            {"inputs": ["boot.bin"], "outputs": ["j3.hex"]}]}, f)
    status, err, report = run(folder, ["-q", "--manifest=m.json", "-j1"])
    check(status == 1, "the manifest fails: %s" % err)
    check([j["run"] for j in report["jobs"]] == [True, True, False], "the jobs run")
    check(report["jobs"][1]["report"]["errors"][0].get("line") == 3, "the failing job's error")
    check(report["errors"] == [{"message": "job broken failed"}], "the failing job named")
    # One without a name is named by its place and first output.
    with open(os.path.join(folder, "m.json"), "w") as f:
        json.dump({"jobs": [{"inputs": ["bad.hex"], "outputs": ["j4.hex"]}]}, f)
    status, err, report = run(folder, ["-q", "--manifest=m.json"])
    check(report["errors"] == [{"message": "job 1 (j4.hex) failed"}],
          "the failing job named by its place: %s" % report["errors"])

    # To standard output the report is all that is there.
    done = subprocess.run([cli, "--report=json", "-q", "boot.bin", "out.hex"], cwd=folder,
                          capture_output=True)
    validator.validate(json.loads(done.stdout))

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
