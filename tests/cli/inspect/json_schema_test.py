#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The JSON that vorlink-inspect prints for real files validates against the
schema shipped in doc/: loader images with and without the new-idblock heads,
both idblock kinds, a damaged image, a file that is not an image and one that
cannot be read; and comparisons of such files. And, given vorlink-write and
its schema, the JSON of its runs: a write, a dry run, a refusal before the
card is opened and one with a plan, a backup kept and restored, a write that
fails under a file size limit, a card whose name is not UTF-8, a raw file,
and runs of three writes (planned, refused, written with a backup and
restored, the second failing).

    json_schema_test.py VORLINK VORLINK_INSPECT SCHEMA [VORLINK_WRITE WRITE_SCHEMA]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema

vorlink, inspect, schema_path = sys.argv[1:4]
writer, write_schema_path = (sys.argv[4:6] + [None, None])[:2]
with open(schema_path) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
write_schema = None
if write_schema_path:
    with open(write_schema_path) as f:
        write_schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(write_schema)


def validator(name):
    return jsonschema.Draft202012Validator({"$defs": schema["$defs"], "$ref": "#/$defs/" + name})


def run(args, ok=(0,)):
    done = subprocess.run(args, capture_output=True)
    if done.returncode not in ok:
        sys.exit(f"FAIL: {' '.join(map(str, args))}: status {done.returncode}\n{done.stdout.decode()}{done.stderr.decode()}")
    return done.stdout


failures = 0


def refusal_kinds(document):
    """The kinds of a document's refusals, the run's and each range's; a
    refusals array and its refusal_kinds that differ in length are a fault."""
    levels = [document] + document.get("writes", [])
    if any(len(level["refusals"]) != len(level["refusal_kinds"]) for level in levels):
        return None
    return document["refusal_kinds"], [w["refusal_kinds"] for w in document.get("writes", [])]


def check(validator, what, done, status, kinds=None):
    """A vorlink-write run: its status, its document against the schema, and
    where kinds is given, the kinds of its refusals: (the run's, each range's)."""
    global failures
    if done.returncode != status:
        print(f"FAIL: vorlink-write, {what}: status {done.returncode}, not {status}\n{done.stderr.decode()}")
        failures += 1
        return
    try:
        document = json.loads(done.stdout)
    except ValueError as error:
        print(f"FAIL: vorlink-write, {what}: no JSON: {error}")
        failures += 1
        return
    errors = list(validator.iter_errors(document))
    for error in errors[:5]:
        print(f"FAIL: vorlink-write, {what}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
    failures += len(errors) > 0
    if not errors and kinds is not None and refusal_kinds(document) != kinds:
        print(f"FAIL: vorlink-write, {what}: refusal kinds {refusal_kinds(document)}, not {kinds}")
        failures += 1
    elif not errors:
        print(f"ok: vorlink-write, {what}")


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
        # A copy changed in the gap and at ten sectors of partition 1: more
        # runs than the eight a region keeps.
        shutil.copy("card.img", "card2.img")
        with open("card2.img", "r+b") as f:
            for sector in [100] + [3000 + 2 * i for i in range(10)]:
                f.seek(sector * 512)
                f.write(b"\x01")
    # What partitions hold, and a card without a table that holds a file
    # system whole, where the machine has the tools to make them.
    filesystems = card and shutil.which("mkfs.vfat") is not None and shutil.which("mkfs.ext4") is not None
    if filesystems:
        with open("fs.img", "wb") as f:
            f.truncate(4 << 20)
        subprocess.run(["sfdisk", "-q", "fs.img"], input=b"label: gpt\nstart=2048, size=2048\nstart=4096, size=2048\n",
                       check=True)
        subprocess.run(["mkfs.vfat", "-n", "BOOT", "--offset", "2048", "fs.img", "1024"], check=True,
                       capture_output=True)
        with open("whole.img", "wb") as f:
            f.truncate(2 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-L", "ro\x01ot", "whole.img"], check=True)
        # A copy one MiB larger, one sector of its FAT partition changed.
        shutil.copy("fs.img", "fs2.img")
        with open("fs2.img", "r+b") as f:
            f.seek(3000 * 512)
            f.write(b"\x01")
            f.truncate(5 << 20)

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
            ("diff", [inspect, "diff", "--json", "card.img", "card2.img"]),
            ("diff", [inspect, "diff", "--json", "--boot-only", "card.img", "card2.img"]),
        ]
    if filesystems:
        documents += [
            ("list", [inspect, "list", "--json", "fs.img", "whole.img", "plain.img"]),
            ("verify", [inspect, "verify", "--json", "fs.img", "whole.img"]),
            ("diff", [inspect, "diff", "--json", "fs.img", "fs2.img"]),
        ]

    def ranges_hold(document):
        """Every range the schema cannot check: a find's last sector is its
        first plus its sectors less one, a region's are those its bytes
        touch, a head image's those its start and count give."""
        wrong = []
        for item in document.get("files", []):
            if "sector" in item:
                if (item["first"], item["last"]) != (item["sector"], item["sector"] + item["sectors"] - 1):
                    wrong.append(f"find at sector {item['sector']}: {item['first']}..{item['last']}, {item['sectors']} sectors")
            for region in item.get("map", []):
                touched = (region["start"] // 512, (region["start"] + region["size"] - 1) // 512) if region["size"] else (None, None)
                if (region["first"], region["last"]) != touched:
                    wrong.append(f"region {region['region']}: {region['first']}..{region['last']}")
            for head in item.get("heads", []):
                for image in head["images"]:
                    given = (image["start_sector"], image["start_sector"] + image["sectors"] - 1) if image["sectors"] else (None, None)
                    if (image["first"], image["last"]) != given:
                        wrong.append(f"head image {image['index']}: {image['first']}..{image['last']}")
        # Each problem has its kind, in the same order.
        for item in document.get("files", []) + document.get("cards", []):
            if "problems" in item and len(item.get("problem_kinds", [])) != len(item["problems"]):
                wrong.append(f"{item.get('file')}: {len(item['problems'])} problems, kinds {item.get('problem_kinds')}")
        # The contents of two cards: each run inside the sectors compared,
        # in order, counted in differing_sectors; eight kept before the rest
        # are counted.
        for region in document.get("contents", []):
            seen_regions.add(region["region"])
            name = f"{region['region']} {region['number']}: "
            sectors = region["a_sectors"] or region["b_sectors"]
            runs = region["ranges"]
            if region["more_ranges"] and len(runs) != 8:
                wrong.append(name + f"{region['more_ranges']} more ranges after {len(runs)}")
            if (region["differing_sectors"] == 0) != (not runs):
                wrong.append(name + f"{region['differing_sectors']} sectors differ in {len(runs)} ranges")
            if sum(r["last"] - r["first"] + 1 for r in runs) > region["differing_sectors"]:
                wrong.append(name + "its ranges hold more sectors than differ")
            for before, after in zip(runs, runs[1:]):
                if after["first"] <= before["last"] + 1:
                    wrong.append(name + f"ranges {before} and {after} out of order or touching")
            if region["region"] == "gap" and any(r["first"] < sectors["first"] or r["last"] > sectors["last"] for r in runs):
                wrong.append(name + f"a range outside {sectors}")
        return wrong

    seen_regions = set()
    for kind, args in documents:
        document = json.loads(run(args, ok=(0, 1, 2)))
        for wrong in ranges_hold(document):
            print(f"FAIL: {' '.join(map(str, args[1:4]))}: {wrong}")
            failures += 1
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

    if card and filesystems and seen_regions != {"partition", "gap", "beyond"}:
        print(f"FAIL: diff --json: regions of two cards seen: {sorted(seen_regions)}")
        failures += 1

    # The legacy idblock cut short at the disk's end ends at the disk's last
    # sector, 4098: its 1536 bytes from sector 4096.
    cut = [item for item in json.loads(run([inspect, "list", "--json", "disk.img"], ok=(1,)))["files"]
           if item.get("sector") == 4096]
    if [(item["first"], item["last"], item["sectors"], item["problem_kinds"]) for item in cut] != [(4096, 4098, 3, ["short_legacy"])]:
        print(f"FAIL: list --json disk.img: the find cut by the disk's end: {cut}")
        failures += 1

    # vorlink-write: each run's document against the schema, and each of the
    # kinds the schema tells apart seen at least once.
    if write_schema is not None:
        write_validator = jsonschema.Draft202012Validator(write_schema)
        with open("blank.img", "wb") as f:
            f.truncate(1 << 20)
        shutil.copy("blank.img", b"odd\xff.img")
        shutil.copy("blank.img", "limited.img")
        runs = [
            ("written", ["--sector", "64", "legacy.idb", "blank.img"], 0),
            ("dry run", ["--dry-run", "--sector", "64", "legacy.idb", "blank.img"], 0),
            ("dry run, same bytes", ["-n", "--sector", "64", "legacy.idb", "blank.img"], 0),
            ("refused before the card is opened", ["--sector", "64", "legacy.idb", "no-such.img"], 1,
             (["card_missing"], [])),
            ("refused, FILE no boot block", ["--sector", "64", "junk.bin", "blank.img"], 1,
             (["file_not_boot_block"], [])),
            ("refused with a plan", ["--sector", "2040", "legacy.idb", "blank.img"], 1,
             (["grows_image"], [["grows_image"]])),
            ("refused past the card's end", ["--sector", "4000", "legacy.idb", "blank.img"], 1,
             (["grows_image"], [["grows_image"]])),
            ("refused at the last sector 64 bits count", ["--sector", str(2**64 - 1), "legacy.idb", "blank.img"], 1,
             (["grows_image"], [["grows_image"]])),
            ("backup kept", ["--sector", "64", "--backup", "old.bak", "new.idb", "blank.img"], 0),
            ("backup restored", ["--restore", "old.bak", "blank.img"], 0),
            ("refused, backup of another card", ["--restore", "old.bak", "plain.img"], 1, (["backup_other_card"], [])),
            ("forced over part of a boot block at another sector",
             ["-n", "--force-overlap", "--sector", "34", "legacy.idb", "blank.img"], 0),
            ("a name not UTF-8", ["-n", "--sector", "64", "legacy.idb", b"odd\xff.img"], 0),
            ("a raw file, dry run", ["-n", "--sector", "600", "--raw", "junk.bin", "blank.img"], 0),
            ("three writes, dry run", ["-n", "--sector", "100", "legacy.idb", "--sector", "300", "legacy.idb",
                                       "--sector", "600", "--raw", "junk.bin", "blank.img"], 0),
            ("three writes, two of them overlapping", ["--sector", "100", "legacy.idb", "--sector", "110", "legacy.idb",
                                                       "--sector", "600", "--raw", "junk.bin", "blank.img"], 1,
             (["ranges_overlap"], [[], ["ranges_overlap"], []])),
            ("three writes and their backup", ["--backup", "three.bak", "--sector", "100", "legacy.idb", "--sector",
                                               "300", "legacy.idb", "--sector", "600", "--raw", "junk.bin",
                                               "blank.img"], 0),
            ("three ranges restored", ["--restore", "three.bak", "blank.img"], 0),
        ]
        if card:
            runs += [
                ("written on a GPT card", ["--sector", "64", "legacy.idb", "card.img"], 0),
                ("refused over partition 1", ["--sector", "2013", "legacy.idb", "card.img"], 1,
                 (["overlap", "overlap"], [["overlap", "overlap"]])),
            ]
        if shutil.which("mkfs.ext4"):
            with open("fs.img", "wb") as f:
                f.truncate(4 << 20)
            subprocess.run(["mkfs.ext4", "-q", "-F", "-L", "rootfs", "fs.img"], check=True)
            runs += [("refused, a file system on the whole card", ["--sector", "64", "legacy.idb", "fs.img"], 1,
                      (["card_holds"], [[]]))]
        for what, args, status, *kinds in runs:
            done = subprocess.run([writer, "--json", *args], capture_output=True)
            check(write_validator, what, done, status, *kinds)
        # A write that fails: a file size limit below the range.
        done = subprocess.run(["/bin/sh", "-c", 'trap "" XFSZ; ulimit -f 100; exec "$0" --json --sector 1000 legacy.idb limited.img',
                               writer], capture_output=True)
        check(write_validator, "a failed write", done, 1)
        # The second of three failing: the first done, the third not started.
        shutil.copy("blank.img", "limited.img")
        done = subprocess.run(["/bin/sh", "-c", 'trap "" XFSZ; ulimit -f 100; exec "$0" --json --sector 64 legacy.idb '
                               '--sector 1000 legacy.idb --sector 100 --raw junk.bin limited.img', writer],
                              capture_output=True)
        check(write_validator, "the second of three writes failing", done, 1)

sys.exit(1 if failures else 0)
