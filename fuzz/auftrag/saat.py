#!/usr/bin/env python3
"""Writes the job texts of the conformance corpus as seed inputs of leser_fuzz, one file each.
Usage: saat.py <cases.jsonl> <corpus folder>"""
import json
import os
import sys


def main():
    faelle, ziel = sys.argv[1], sys.argv[2]
    os.makedirs(ziel, exist_ok=True)
    with open(faelle, encoding="utf-8") as f:
        for n, zeile in enumerate(f):
            with open(os.path.join(ziel, f"fall{n:04d}"), "wb") as aus:
                aus.write(json.loads(zeile)["job"].encode("utf-8"))


if __name__ == "__main__":
    main()
