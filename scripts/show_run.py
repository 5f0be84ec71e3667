#!/usr/bin/env python3
"""Prints a scripted run of the host readably: each request of the stand-in
engine's script beside the reply from the transcript, decoded from the
standard message format (the Firebase core records by field name), with the
script's notes about it (a request malformed on purpose, say).

Usage: show_run.py SCRIPT TRANSCRIPT
"""
import os
import subprocess
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codec_decode  # noqa: E402
import script_usage  # noqa: E402

# Channels whose messages use the Firebase core codec (tags 128 and 129).
CORE_CHANNEL_PREFIX = "dev.flutter.pigeon.FirebaseCoreHostApi."


# The built inspection tool decodes with the host's own codec; without it,
# the independent decoder does.
INSPECT_TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                            "build", "native-debug", "tools", "inspect",
                            "orvella-inspect")


def readable_by_tool(channel, hex_text):
    core = ["--core"] if channel.startswith(CORE_CHANNEL_PREFIX) else []
    done = subprocess.run([INSPECT_TOOL, "codec", "decode"] + core +
                          [hex_text], capture_output=True, timeout=60)
    if done.returncode == 0:
        return done.stdout.decode("utf-8", "replace").rstrip("\n")
    reason = done.stderr.decode("utf-8", "replace").strip().splitlines()
    reason = reason[-1].rpartition("undecodable message: ")[2] if reason \
        else "exit status %d" % done.returncode
    return f"(not a standard message: {reason}) {hex_text}"


def readable(channel, hex_text):
    if hex_text == "-":
        return "(empty)"
    if os.access(INSPECT_TOOL, os.X_OK):
        return readable_by_tool(channel, hex_text)
    try:
        value = codec_decode.decode(bytes.fromhex(hex_text),
                                    channel.startswith(CORE_CHANNEL_PREFIX))
    except (ValueError, codec_decode.DecodeError) as error:
        return f"(not a standard message: {error}) {hex_text}"
    return codec_decode.show(value)


def indented(text, prefix):
    lines = text.splitlines() or [""]
    return "\n".join([prefix + lines[0]] +
                     [" " * len(prefix) + line for line in lines[1:]])


def script_sends(path):
    """[(channel, hex, notes)] of the script's sends, in order; notes: the
    texts of the script's note lines since the send before."""
    sends, notes = [], []
    with open(path, encoding="utf-8") as script:
        for line in script:
            tokens = line.split()
            if tokens and tokens[0] == "send" and len(tokens) == 3:
                sends.append((tokens[1], tokens[2], notes))
                notes = []
            elif len(tokens) > 1 and tokens[0] == "note":
                notes.append(" ".join(tokens[1:]))
    return sends


def main():
    script, transcript_path = script_usage.operands(
        __doc__, ["SCRIPT", "TRANSCRIPT"])
    sends = script_sends(script)
    with open(transcript_path, encoding="utf-8") as transcript:
        lines = [line.rstrip("\n") for line in transcript]

    request = 0
    for line in lines:
        kind, _, rest = line.partition(" ")
        if kind == "arg":
            text = "" if rest == "-" else bytes.fromhex(rest).decode(
                "utf-8", "replace")
            print(f"argument: {text!r}")
        elif kind == "registrar":
            print(f"registrar requested: {rest}")
        elif kind == "frame":
            print(f"frame {rest}")
        elif kind == "shown":
            print(f"window shown {rest} ms after the process was created")
        elif kind in ("reply", "noreply"):
            channel, _, reply_hex = rest.partition(" ")
            print()
            if request < len(sends):
                sent_channel, sent_hex, notes = sends[request]
                print(f"request on {sent_channel}")
                for note in notes:
                    print(indented(textwrap.fill(note, 70), "  note:  "))
                print(indented(readable(sent_channel, sent_hex), "  sent:  "))
            request += 1
            if kind == "reply":
                print(indented(readable(channel, reply_hex), "  reply: "))
            else:
                print("  no reply within 2000 ms")
        elif kind == "done":
            print("\nscript done")
        else:
            print(line)


if __name__ == "__main__":
    sys.exit(main())
