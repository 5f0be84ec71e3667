#!/usr/bin/env python3
"""Runs orvella-inspect (natively, or under Wine through a runner) on real
files and checks its output with independent tools: python3's json, base64
and gzip modules, flatc for heartbeat files, and scripts/codec_decode.py for
channel messages."""

import argparse
import base64
import gzip
import json
import os
import random
import subprocess
import sys
import tempfile

ARGS = None
FAILURES = []


def run(args, stdin=b""):
    command = ([ARGS.runner] if ARGS.runner else []) + [ARGS.tool] + args
    done = subprocess.run(command, input=stdin, capture_output=True,
                          timeout=300)
    return done.returncode, done.stdout, done.stderr


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)


def last_line(data):
    lines = data.decode("utf-8", "replace").strip().splitlines()
    return lines[-1] if lines else ""


def write(path, data):
    with open(path, "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode("utf-8"))


FIELDS = ["package_name", "api_key", "app_id", "reserved_id", "database_url",
          "tracking_id", "messaging_sender_id", "storage_bucket",
          "project_id"]


def config_lines(stdout):
    return stdout.decode("utf-8").split("\n")


def test_config(tmp):
    code, out, err = run(["config", os.path.join(ARGS.testdata,
                                                 "google-services-console.json")])
    lines = config_lines(out)
    check(code == 0, "console file is accepted (exit %d, %r)" % (code, err))
    expected = {
        "package_name": "com.orvella.app",
        "api_key": "AIzaSyOrvellaDemoKey0123456789abcdefgh",
        "app_id": "1:123456789012:android:abcdef0123456789",
        "reserved_id": "",
        "database_url": "https://orvella-demo-default-rtdb.firebaseio.com",
        "tracking_id": "UA-12345678-1",
        "messaging_sender_id": "123456789012",
        "storage_bucket": "orvella-demo.appspot.com",
        "project_id": "orvella-demo",
    }
    check(lines[:9] == ["%s=%s" % (f, expected[f]) for f in FIELDS],
          "console file fields in order: %r" % lines[:9])
    check(lines[9:] == [""], "console file has no log lines: %r" % lines[9:])

    no_client = os.path.join(tmp, "no-client.json")
    write(no_client, '{"project_info": {"project_id": "p", "unknown": [1]}}')
    code, out, _ = run(["config", no_client])
    lines = config_lines(out)
    check(code == 1, "missing client fails")
    check(lines[8] == "project_id=p", "fields before the failure stay")
    check(lines[9:] == [
        "ERROR: 'client' data (oauth client ID, API key etc.) not found in "
        "Firebase config.",
        "WARNING: Database URL not set in the Firebase config.",
        "WARNING: Storage bucket not set in the Firebase config.",
        "WARNING: API key not set in the Firebase config.",
        "WARNING: App ID not set in the Firebase config.",
        ""], "log lines after the fields: %r" % lines[9:])

    wrong_type = os.path.join(tmp, "wrong-type.json")
    write(wrong_type, '{"project_info": {"project_id": 5}}')
    code, out, _ = run(["config", wrong_type])
    lines = config_lines(out)
    check(code == 1, "wrong JSON type fails")
    check(len(lines) == 11 and
          lines[9].startswith("ERROR: Failed to parse Firebase config: ") and
          lines[9].endswith(". Check the config string passed to "
                            "App::CreateFromJsonConfig()"),
          "parser text line: %r" % lines[9:])

    limit = os.path.join(tmp, "limit.json")
    with open(os.path.join(ARGS.testdata, "google-services-console.json"),
              "rb") as console:
        text = console.read()
    write(limit, text + b" " * (512000 - len(text)))
    code, _, _ = run(["config", limit])
    check(code == 0, "a file of exactly 512000 bytes is read")
    write(limit, text + b" " * (512001 - len(text)))
    code, out, err = run(["config", limit])
    check(code == 1 and out == b"" and "larger than 512000 bytes" in
          last_line(err), "a larger file is refused: %r" % err)

    code, out, err = run(["config", os.path.join(tmp, "absent.json")])
    check(code == 1 and out == b"" and last_line(err).startswith(
        "orvella-inspect: config: cannot open"), "missing file: %r" % err)

    if not ARGS.runner:  # Windows command lines are always Unicode
        bad = os.path.join(os.fsencode(tmp), b"bad-\xff.json")
        write(bad, text)
        code, out, _ = run(["config", bad])
        lines = out.decode("utf-8", "replace").split("\n")
        check(code == 1 and lines[9].startswith(
            "ERROR: Can't convert path '") and "to UTF-16: invalid UTF-8"
              in lines[9], "path that is not UTF-8: %r" % lines[9:])


def flatc_binary(tmp, name, record):
    source = os.path.join(tmp, name + ".json")
    write(source, json.dumps(record))
    subprocess.run([ARGS.flatc, "--binary", "-o", tmp,
                    os.path.join(ARGS.testdata, "heartbeat_record.fbs"),
                    source], check=True)
    return os.path.join(tmp, name + ".bin")


def test_heartbeat(tmp):
    record = flatc_binary(tmp, "written-by-flatc", {
        "last_logged_date": "2024-05-06",
        "entries": [
            {"agent": "zeta/1", "dates": ["2024-05-05", "2024-05-06"]},
            {"agent": "alpha/2 caf\u00e9", "dates": ["2024-05-01"]},
            {"agent": "zeta/1", "dates": ["2024-05-07"]},
            {"agent": "no-dates/3"},
        ]})
    code, out, err = run(["heartbeat", record])
    check(code == 0, "flatc's file is read (%r)" % err)
    text = out.decode("utf-8")
    check(text.endswith("\n") and text.count("\n") == 1, "one line")
    pairs = json.loads(text, object_pairs_hook=lambda p: p)
    check(pairs == [
        ("last_logged_date", "2024-05-06"),
        ("heartbeats", [("zeta/1", ["2024-05-05", "2024-05-06", "2024-05-07"]),
                        ("alpha/2 caf\u00e9", ["2024-05-01"]),
                        ("no-dates/3", [])])],
          "record in stored order with repeated agents merged: %r" % pairs)
    check(text == '{"last_logged_date":"2024-05-06","heartbeats":{"zeta/1":'
          '["2024-05-05","2024-05-06","2024-05-07"],"alpha/2 caf\u00e9":'
          '["2024-05-01"],"no-dates/3":[]}}\n', "compact text: %r" % text)

    bare = flatc_binary(tmp, "bare", {})
    code, out, _ = run(["heartbeat", bare])
    check(code == 0 and json.loads(out) ==
          {"last_logged_date": "", "heartbeats": {}}, "absent fields: %r" % out)

    empty_record = {"last_logged_date": "", "heartbeats": {}}
    noise = os.path.join(tmp, "noise")
    generator = random.Random(3)
    write(noise, bytes(generator.randrange(256) for _ in range(3000)))
    for path, what in ((noise, "random bytes"), (os.path.join(tmp, "empty"),
                                                 "an empty file")):
        if not os.path.exists(path):
            write(path, b"")
        code, out, _ = run(["heartbeat", path])
        check(code == 0 and json.loads(out) == empty_record,
              "%s read as an empty record: %r" % (what, out))

    missing = os.path.join(tmp, "missing")
    code, out, err = run(["heartbeat", missing])
    check(code == 1 and out == b"" and last_line(err) ==
          "orvella-inspect: heartbeat: Unable to open '%s' for reading." %
          missing, "missing file: %r" % err)

    large = os.path.join(tmp, "large")
    with open(record, "rb") as source:
        data = source.read()
    write(large, data + b"\0" * (512001 - len(data)))
    code, out, err = run(["heartbeat", large])
    check(code == 1 and last_line(err) ==
          "orvella-inspect: heartbeat: '%s' is too large to read." % large,
          "file over 512000 bytes: %r" % err)
    write(large, data + b"\0" * (512000 - len(data)))
    code, out, _ = run(["heartbeat", large])
    check(code == 0 and json.loads(out)["last_logged_date"] == "2024-05-06",
          "file of 512000 bytes is read")


PAYLOAD_JSON = ('{"heartbeats":[{"agent":"fire-cpp/11.10.0 fire-cpp-arch/x86_64 '
                'flutter-fire-core/2.32.0","dates":["2024-01-01","2024-01-02"]}'
                '],"version":"2"}')


def test_payload():
    code, out, err = run(["payload", "pack"], PAYLOAD_JSON.encode())
    packed = out.decode("ascii")
    check(code == 0 and packed.endswith("\n"), "pack succeeds (%r)" % err)
    packed = packed.strip()
    check(len(packed) <= 1024 and "=" not in packed and
          set(packed) <= set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                             "0123456789-_"), "web-safe, unpadded: %r" % packed)
    restored = base64.urlsafe_b64decode(packed + "=" * (-len(packed) % 4))
    check(gzip.decompress(restored).decode() == PAYLOAD_JSON,
          "python3 unpacks the project's payload to the exact JSON")

    made_by_python = base64.urlsafe_b64encode(
        gzip.compress(PAYLOAD_JSON.encode(), mtime=1700000000)).rstrip(b"=")
    code, out, _ = run(["payload", "unpack"], made_by_python + b"\r\n")
    check(code == 0 and out.decode() == PAYLOAD_JSON,
          "python3's payload unpacks: %r" % out)
    code, out, _ = run(["payload", "unpack"], packed.encode())
    check(code == 0 and out.decode() == PAYLOAD_JSON, "round trip")

    generator = random.Random(9)
    noise = "".join(generator.choice("abcdefghijklmnopqrstuvwxyz!#%&")
                    for _ in range(3000))
    code, out, err = run(["payload", "pack"], noise.encode())
    check(code == 1 and out == b"" and "longer than 1024" in last_line(err),
          "oversized payload: %r" % err)
    for bad in (b"", b"not base64!", b"QUJD"):
        code, out, err = run(["payload", "unpack"], bad)
        check(code == 1 and out == b"" and last_line(err).startswith(
            "orvella-inspect: payload unpack:"), "bad payload %r" % bad)


OPTIONS_LIST = (
    "0c0e070741497a614b65790709313a323a7765623a3307023132070470726f6a00070a68"
    "747470733a2f2f646207066275636b6574000000000000070478223133")

# (arguments, hex message, the exact text expected from both decoders or
# None to compare the two only). Map keys are written in the order the host
# keeps them (text keys by their bytes), which the tool prints.
DECODABLE = [
    ([], "00", "null\n"),
    ([], "0305000000", "5\n"),
    ([], "04f9ffffffffffffff", "-7\n"),
    ([], "070b636166c3a920227122205c", '"caf\u00e9 \\"q\\" \\\\"\n'),
    ([], "070461e28262", '"a\ufffdb"\n'),
    ([], "0803" + "00ff10", "bytes(00ff10)\n"),
    ([], "0c0503010000000701610001060000000000000000000440",
     '[\n  1,\n  "a",\n  null,\n  true,\n  2.5\n]\n'),
    ([], "0c00", "[]\n"),
    ([], "0d0207016103010000000701620c020204f9ffffffffffffff",
     '{\n  "a": 1,\n  "b": [\n    false,\n    -7\n  ]\n}\n'),
    ([], "0b030000000000009a9999999999b93f0080e03779c341430000000000000080",
     "[\n  0.1,\n  1e+16,\n  -0.0\n]\n"),
    ([], "0e020000cdcccc3dacc52737", None),
    ([], "-", "(empty message)\n"),
    (["--core"], "80" + OPTIONS_LIST,
     'PigeonFirebaseOptions {\n  api_key: "AIzaKey"\n  app_id: "1:2:web:3"\n'
     '  messaging_sender_id: "12"\n  project_id: "proj"\n'
     '  database_url: "https://db"\n  storage_bucket: "bucket"\n'
     '  extra_13: "x\\"13"\n}\n'),
    (["--core"], "810c0407095b44454641554c545d" + OPTIONS_LIST +
     "010d0107016b070176", None),
    (["--core"], "0c01810c0407015d" + OPTIONS_LIST + "020d00", None),
]

# Hex messages that are not exactly one value.
UNDECODABLE = [
    ([], "0c0200"),         # a list of two with one element
    ([], "0301"),           # an int32 cut short
    ([], "63"),             # an unknown type byte
    ([], "0000"),           # a byte after the value
    ([], "80" + OPTIONS_LIST),  # a record tag without --core
    (["--core"], "8003"),   # a record that is not a list
    ([], "0g"),             # not hexadecimal
    ([], "000"),            # an odd number of digits
]


def reference_decode(args, message):
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    done = subprocess.run([sys.executable, ARGS.codec_decode] + args +
                          [message], capture_output=True, env=env,
                          timeout=60)
    return done.returncode, done.stdout


def test_codec():
    for args, message, expected in DECODABLE:
        code, out, err = run(["codec", "decode"] + args + [message])
        reference_code, reference_out = reference_decode(args, message)
        what = "codec decode %s %s" % (" ".join(args), message)
        check(code == 0 and reference_code == 0,
              "%s succeeds (%d, %r; reference %d)" % (what, code, err,
                                                      reference_code))
        check(out == reference_out,
              "%s agrees with codec_decode.py:\n%s\n--- reference:\n%s" %
              (what, out.decode("utf-8", "replace"),
               reference_out.decode("utf-8", "replace")))
        if expected is not None:
            check(out.decode("utf-8", "replace") == expected,
                  "%s prints %r" % (what, out))
    for args, message in UNDECODABLE:
        code, out, err = run(["codec", "decode"] + args + [message])
        reference_code, _ = reference_decode(args, message)
        check(code == 1 and out == b"" and last_line(err).startswith(
            "orvella-inspect: codec decode: undecodable message: ") and
              reference_code == 1,
              "undecodable %s %s: %d %r (reference %d)" %
              (" ".join(args), message, code, err, reference_code))


# The demo script's first initializeApp request: a core plugin message whose
# options record (type byte 128) sits at byte 20.
INITIALIZE_APP = (
    "0c0207105f5f4649524150505f44454641554c54800c0e070c64656d6f2d6170692d6b65"
    "790713313a313233343a77696e646f77733a61623132070431323334070c6f7276656c6c"
    "612d64656d6f000007186f7276656c6c612d64656d6f2e61707073706f742e636f6d0000"
    "0000000000")
UNDECODABLE_PREFIX = "orvella-inspect: codec decode: undecodable message: "
CORE_HINT = ("(a Firebase core record: decode the core plugin's messages "
             "with --core)")

# The common ways to get a message wrong, or to write it another way:
# (arguments, exit status, exact standard output or None, exact last line of
# standard error or None). Before, every malformed spelling here said "not
# an even number of hexadecimal digits", a core message without --core gave
# no hint, and "decode --help" was read as hex.
CODEC_INPUTS = [
    (["0x0703616263"], 0, '"abc"\n', None),
    (["07:03:61:62:63"], 0, '"abc"\n', None),
    (["0c 00"], 0, "[]\n", None),
    (["0X07 0x03 61:62\t63"], 0, '"abc"\n', None),
    (["0c 02"], 1, b"", UNDECODABLE_PREFIX +
     "the codec rejects the message (a size or count beyond its end, values "
     "nested too deeply, or a record that is not a list)"),
    (["0g"], 1, b"", UNDECODABLE_PREFIX +
     "'g' at character 2 is not a hexadecimal digit (write the bytes as 0-9 "
     "and a-f, two digits each, optionally after 0x and with blanks or colons "
     "between bytes)"),
    (["07,03"], 1, b"", None),
    (["0c\u00e9"], 1, b"", None),
    (["000"], 1, b"", UNDECODABLE_PREFIX + "an odd number of hexadecimal "
     "digits (3) in '000': each byte is two digits"),
    (["07 03 61 62 6"], 1, b"", UNDECODABLE_PREFIX + "an odd number of "
     "hexadecimal digits (1) in '6': each byte is two digits"),
    (["0x"], 1, b"", UNDECODABLE_PREFIX + "no hexadecimal digits (write '-' "
     "for an empty message)"),
    (["80" + OPTIONS_LIST], 1, b"", UNDECODABLE_PREFIX +
     "unknown type byte 128 at byte 0 " + CORE_HINT),
    ([INITIALIZE_APP], 1, b"", UNDECODABLE_PREFIX +
     "unknown type byte 128 at byte 20 " + CORE_HINT),
    (["--core", INITIALIZE_APP], 0, None, None),
    (["63"], 1, b"", UNDECODABLE_PREFIX + "unknown type byte 99 at byte 0"),
    (["--help"], 0, None, None),
    (["--core", "-h"], 0, None, None),
    (["--bogus", "00"], 2, b"", "orvella-inspect: codec decode: unknown "
     "option '--bogus' (try 'orvella-inspect codec --help')"),
    (["0c", "02"], 2, b"", "orvella-inspect: codec decode takes one HEX "
     "message, not 2 arguments (quote a message written with blanks) (try "
     "'orvella-inspect codec --help')"),
]


def runs_here(args):
    """Under Wine, where each run costs seconds, only the cases whose
    command line Windows could pass differently (blanks, characters beyond
    ASCII, options): the rest is the same portable code, checked natively."""
    if not ARGS.runner:
        return True
    return any(" " in a or "\t" in a or not a.isascii() or a.startswith("-")
               for a in args)


def test_codec_inputs():
    for args, status, stdout, stderr in filter(
            lambda case: runs_here(case[0]), CODEC_INPUTS):
        code, out, err = run(["codec", "decode"] + args)
        what = "codec decode %r" % args
        check(code == status, "%s exits %d, not %d (%r)" % (what, status, code,
                                                          err))
        if stdout is not None:
            expected = stdout if isinstance(stdout, bytes) else \
                stdout.encode("utf-8")
            check(out == expected, "%s prints %r, not %r" % (what, expected,
                                                           out))
        if stderr is not None:
            check(last_line(err) == stderr, "%s says %r, not %r" %
                  (what, stderr, last_line(err)))
        if status == 1:
            check(last_line(err).startswith(UNDECODABLE_PREFIX),
                  "%s says why: %r" % (what, err))
        if args and args[-1] in ("--help", "-h"):
            check(out.startswith(b"Usage: orvella-inspect codec decode"),
                  "%s prints the codec usage: %r" % (what, out))
    code, out, _ = run(["codec", "decode", "--core", INITIALIZE_APP])
    check(out.startswith(b"[\n  \"__FIRAPP_DEFAULT\",\n  PigeonFirebaseOptions"),
          "the demo's initializeApp decodes with --core: %r" % out)


def test_damaged_heartbeat_files(tmp):
    """An empty, a cut and a 3-byte file read as the empty record (exit 0),
    as the runtime reads them; before, nothing told them from a record that
    holds nothing."""
    record = flatc_binary(tmp, "to-cut", {
        "last_logged_date": "2024-05-06",
        "entries": [{"agent": "fire-core/1", "dates": ["2024-05-06"]}]})
    with open(record, "rb") as source:
        data = source.read()
    empty_record = b'{"last_logged_date":"","heartbeats":{}}\n'
    damaged = ("is not a valid heartbeat record (damaged or cut short); the "
               "runtime reads it as an empty record")
    cases = [
        ("half", data[:len(data) // 2], "' (%d bytes) %s" % (len(data) // 2,
                                                            damaged)),
        ("three", data[:3], "' (3 bytes) " + damaged),
        ("empty", b"", "' is empty; the runtime reads it as an empty record"),
    ]
    for name, contents, note in cases:
        path = os.path.join(tmp, "heartbeats-" + name)
        write(path, contents)
        code, out, err = run(["heartbeat", path])
        check(code == 0 and out == empty_record,
              "%s file reads as the empty record: %d %r" % (name, code, out))
        check(last_line(err) == "orvella-inspect: heartbeat: note: '" + path +
              note, "%s file's note: %r" % (name, err))
    code, _, err = run(["heartbeat", flatc_binary(tmp, "valid-empty", {})])
    check(code == 0 and err == b"", "a valid record holding nothing has no "
          "note: %r" % err)


def test_usage():
    for args in (["--help"], ["config", "--help"], ["heartbeat", "--help"],
                 ["payload", "--help"], ["codec", "--help"]):
        code, out, _ = run(args)
        check(code == 0 and out.startswith(b"Usage: orvella-inspect"),
              "help for %r" % args)
    for args in ([], ["frobnicate"], ["config"], ["heartbeat", "a", "b"],
                 ["payload", "squash"], ["codec"], ["codec", "encode", "00"],
                 ["codec", "decode"], ["codec", "decode", "00", "00"],
                 ["codec", "decode", "--core"]):
        code, out, err = run(args)
        text = err.decode("utf-8", "replace").strip().splitlines()
        check(code == 2 and out == b"" and text and
              text[-1].startswith("orvella-inspect: "),
              "usage error for %r: %r" % (args, err))
        # Before, every usage error pointed at the program's help.
        helper = "orvella-inspect " + (args[0] + " " if args and args[0] in
                                       ("config", "heartbeat", "payload",
                                        "codec") else "") + "--help"
        check(text and text[-1].endswith("(try '%s')" % helper),
              "usage error for %r points at %s: %r" % (args, helper, err))


def test_shipped_form():
    """The Windows tool, which support staff copy onto customers' machines,
    is stripped, its debug data beside it (before: 25 MB with them)."""
    if not ARGS.tool.endswith(".exe"):
        return
    sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", ARGS.tool],
                              capture_output=True, text=True, timeout=60,
                              check=True).stdout
    check(".debug_" not in sections and ".gnu_debuglink" in sections,
          "orvella-inspect.exe is stripped, with a debug link: %s" % sections)
    check(os.path.isfile(ARGS.tool[:-len(".exe")] + ".debug"),
          "orvella-inspect.debug is beside orvella-inspect.exe")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--flatc", required=True)
    parser.add_argument("--testdata", required=True)
    parser.add_argument("--codec-decode", required=True)
    ARGS = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="orvella-inspect-") as tmp:
        test_usage()
        test_shipped_form()
        test_config(tmp)
        test_heartbeat(tmp)
        test_payload()
        test_codec()
        test_codec_inputs()
        test_damaged_heartbeat_files(tmp)
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES), file=sys.stderr)
        return 1
    print("all orvella-inspect checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
