#!/usr/bin/env python3
"""Writes a C++ program that prints every numeric constant the stand-in
host's headers define (object-like macros with a number and enum members)
that the real host's headers define too, one "NAME VALUE" line each.

Built once against the stand-in's headers and once against the real ones,
the two outputs must be equal: a value the stand-in invents differently
would make the module pass its tests and misbehave in the real host.

    constants.py STANDIN_INCLUDE REAL_INCLUDE OUT.cpp
"""
import pathlib
import re
import sys

NUMBER = r"\(?\s*-?(?:0x[0-9A-Fa-f]+|\d+)[uUlL]*(?:\s*<<\s*\d+)?\s*\)?"


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def standin_names(include):
    macros, members = [], []
    for header in sorted(pathlib.Path(include, "asterisk").glob("*.h")):
        text = strip_comments(header.read_text())
        macros += re.findall(r"^\s*#\s*define\s+([A-Z][A-Z0-9_]+)\s+" + NUMBER + r"\s*$", text, re.M)
        for body in re.findall(r"\benum\s+\w*\s*\{([^}]*)\}", text):
            for item in body.split(","):
                name = item.split("=")[0].strip()
                if re.fullmatch(r"[A-Z][A-Z0-9_]+", name):
                    members.append(name)
    return macros, members


def main():
    standin, real, out = sys.argv[1:4]
    real_text = "\n".join(strip_comments(p.read_text(errors="replace"))
                          for p in pathlib.Path(real).rglob("*.h"))
    macros, members = standin_names(standin)
    lines = ['#include "host_api.h"', "", "#include <stdio.h>", "", "int main()", "{"]
    for name in macros:
        if not re.search(r"\b" + name + r"\b", real_text):
            continue
        lines += [f"#ifdef {name}", f'\tprintf("%s %lld\\n", "{name}", (long long) ({name}));', "#endif"]
    for name in members:
        # An enum member the real headers lack would not compile there.
        if re.search(r"\b" + name + r"\b", real_text):
            lines.append(f'\tprintf("%s %lld\\n", "{name}", (long long) {name});')
    lines += ["\treturn 0;", "}", ""]
    pathlib.Path(out).write_text("\n".join(lines))


if __name__ == "__main__":
    main()
