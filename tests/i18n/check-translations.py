#!/usr/bin/python3
"""Checks that every shipped translation is complete: lupdate, run over the
sources into a copy of each .ts file, must find no text that is new, untranslated
or unfinished there, and none the sources no longer have. Each translation keeps
its source's placeholders (%1, %n), mnemonic (&) and trailing newline.

Usage: check-translations.py LUPDATE SOURCES TRANSLATIONS_DIR"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PLACEHOLDER = re.compile(r"%(?:\d+|n|L\d+)")
# A single & marks the mnemonic; && is an ampersand.
MNEMONIC = re.compile(r"(?<!&)&(?!&)")
# What lupdate marks a message that needs a translator.
NEEDS_WORK = {"unfinished": "not translated yet",
              "vanished": "no longer in the sources",
              "obsolete": "no longer in the sources"}


def texts(translation):
    forms = translation.findall("numerusform")
    return [f.text or "" for f in forms] if forms else [translation.text or ""]


def problems(message):
    source = message.findtext("source")
    translation = message.find("translation")
    kind = translation.get("type")
    if kind in NEEDS_WORK:
        yield NEEDS_WORK[kind]
        return
    for text in texts(translation):
        if not text:
            yield "empty"
        elif sorted(set(PLACEHOLDER.findall(text))) != sorted(set(PLACEHOLDER.findall(source))):
            yield f"placeholders differ: {text!r}"
        elif len(MNEMONIC.findall(text)) != len(MNEMONIC.findall(source)):
            yield f"mnemonics differ: {text!r}"
        elif text.endswith("\n") != source.endswith("\n"):
            yield f"trailing newline differs: {text!r}"


def check(lupdate, sources, ts):
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, os.path.basename(ts))
        shutil.copyfile(ts, copy)
        run = subprocess.run([lupdate, "-silent", "-locations", "none", sources, "-ts", copy],
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"{lupdate} failed with status {run.returncode}:\n{run.stderr}")
        root = ET.parse(copy).getroot()
    found = []
    for context in root.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            for problem in problems(message):
                found.append(f"{os.path.basename(ts)}: {name}: {message.findtext('source')!r}: "
                             f"{problem}")
    return found


def main():
    lupdate, sources, directory = sys.argv[1:]
    shipped = sorted(glob.glob(os.path.join(directory, "*.ts")))
    if not shipped:
        sys.exit(f"no .ts file in {directory}")
    found = [line for ts in shipped for line in check(lupdate, sources, ts)]
    for line in found:
        print(line)
    if found:
        sys.exit(f"{len(found)} texts need a translator; update with lupdate (see HACKING.md)")
    print(f"complete: {', '.join(os.path.basename(ts) for ts in shipped)}")


main()
