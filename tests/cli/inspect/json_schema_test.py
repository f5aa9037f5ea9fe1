#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The JSON that vorlink-inspect prints for real files validates against the
schema shipped in doc/: loader images with and without the new-idblock heads,
both idblock kinds, a damaged image, a file that is not an image and one that
cannot be read; and comparisons of such files.

    json_schema_test.py VORLINK VORLINK_INSPECT SCHEMA
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema

vorlink, inspect, schema_path = sys.argv[1:4]
with open(schema_path) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)


def validator(name):
    return jsonschema.Draft202012Validator({"$defs": schema["$defs"], "$ref": "#/$defs/" + name})


def run(args, ok=(0,)):
    done = subprocess.run(args, capture_output=True)
    if done.returncode not in ok:
        sys.exit(f"FAIL: {' '.join(map(str, args))}: status {done.returncode}\n{done.stdout.decode()}{done.stderr.decode()}")
    return done.stdout


failures = 0
with tempfile.TemporaryDirectory() as work:
    os.chdir(work)
    os.environ["SOURCE_DATE_EPOCH"] = "1734000000"
    for name, size in (("ddr.bin", 3000), ("usb.bin", 2049), ("FlashData.bin", 5000), ("FlashBoot.bin", 9000)):
        with open(name, "wb") as f:
            f.write(bytes((i * 7 + size) % 251 for i in range(size)))
    files = ["-1", "ddr.bin", "-2", "usb.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin"]
    run([vorlink, "pack", "-c", "-QXF3", "-v", "1.2", *files, "-o", "plain.img"])
    run([vorlink, "pack", "-c", "-QXF3", "-v", "1.2", "-r", "3", "-n", *files, "-o", "heads.img"])
    run([vorlink, "pack", "-c", "-QXF3", "-v", "1.2", "-n", "-k", *files, "-o", "keep.img"])
    run([vorlink, "idb", "-l", "-o", "legacy.idb", "plain.img"])
    run([vorlink, "idb", "-l", "-o", "new.idb", "heads.img"])
    run([vorlink, "idb", "-n", "-o", "files.idb", "ddr.bin", "FlashData.bin"])
    with open("plain.img", "rb") as f:
        damaged = bytearray(f.read())
    damaged[300] ^= 1
    with open("damaged.img", "wb") as f:
        f.write(damaged[:-1000])
    with open("junk.bin", "wb") as f:
        f.write(b"not an image" * 100)
    os.mkdir("folder")
    # A disk image: garbage, the legacy idblock at sector 64, the new one at
    # 1024, the image at 2048, and a legacy idblock cut short at the end.
    with open("legacy.idb", "rb") as f:
        legacy = f.read()
    disk = bytearray(bytes((i * 13) % 256 for i in range(4096 * 512)))
    for sector, name in ((64, "legacy.idb"), (1024, "files.idb"), (2048, "plain.img")):
        with open(name, "rb") as f:
            part = f.read()
        disk[sector * 512:sector * 512 + len(part)] = part
    with open("disk.img", "wb") as f:
        f.write(disk + legacy[:1536])
    with open("plain.img", "rb") as f, open(b"odd\xff.img", "wb") as g:
        g.write(f.read())
    # A card with a GPT, made by sfdisk where the machine has it: the legacy
    # idblock in the gap before partition 1 and another across its start.
    card = shutil.which("sfdisk") is not None
    if card:
        with open("card.img", "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["sfdisk", "-q", "card.img"], input=b"label: gpt\nstart=2048, size=40960, name=boot\n",
                       check=True)
        with open("card.img", "r+b") as f:
            for sector in (64, 2040):
                f.seek(sector * 512)
                f.write(legacy)

    every = ["plain.img", "heads.img", "keep.img", "legacy.idb", "new.idb", "files.idb", "damaged.img", "junk.bin",
             "missing.bin", "folder"]
    documents = [
        ("list", [inspect, "list", "--json", *every]),
        ("list", [inspect, "list", "--json", "--map", *every]),
        ("list", [inspect, "list", "--json", "--map", "plain.img"]),
        ("verify", [inspect, "verify", "--json", *every]),
        ("verify", [inspect, "verify", "--json", "heads.img"]),
        ("diff", [inspect, "diff", "--json", "plain.img", "plain.img"]),
        ("diff", [inspect, "diff", "--json", "plain.img", "heads.img"]),
        ("diff", [inspect, "diff", "--json", "plain.img", "damaged.img"]),
        ("diff", [inspect, "diff", "--json", "legacy.idb", "new.idb"]),
        ("diff", [inspect, "diff", "--json", "new.idb", "files.idb"]),
        ("diff", [inspect, "diff", "--json", "plain.img", "junk.bin"]),
        ("verify", [inspect, "verify", "--json", b"odd\xff.img", "missing\udcff.bin"]),
        ("list", [inspect, "list", "--json", b"odd\xff.img"]),
        ("diff", [inspect, "diff", "--json", b"odd\xff.img", "plain.img"]),
        ("list", [inspect, "list", "--json", "--map", "disk.img", "junk.bin"]),
        ("verify", [inspect, "verify", "--json", "disk.img"]),
        ("verify", [inspect, "verify", "--json", "--sector", "65", "disk.img"]),
        ("diff", [inspect, "diff", "--json", "--sector", "64", "disk.img", "legacy.idb"]),
    ]
    if card:
        documents += [
            ("list", [inspect, "list", "--json", "--map", "card.img", "plain.img"]),
            ("verify", [inspect, "verify", "--json", "card.img"]),
            ("diff", [inspect, "diff", "--json", "card.img", "disk.img"]),
        ]
    for kind, args in documents:
        document = json.loads(run(args, ok=(0, 1, 2)))
        errors = list(validator(kind).iter_errors(document))
        for error in errors[:5]:
            print(f"FAIL: {' '.join(map(str, args[1:4]))}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
        failures += len(errors) > 0
        if not errors:
            print(f"ok: {' '.join(map(str, args[1:]))}")
        # The whole schema takes either document.
        if not jsonschema.Draft202012Validator(schema).is_valid(document):
            print(f"FAIL: {' '.join(map(str, args[1:4]))}: the top-level schema refuses it")
            failures += 1

sys.exit(1 if failures else 0)
