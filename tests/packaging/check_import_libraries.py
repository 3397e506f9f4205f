"""check_import_libraries.py DEF IMPORT_LIBRARY... --nm TOOL [--i386]

Checks that every import library given provides exactly the functions that
the module-definition file names: one import symbol, __imp_ followed by the
function's C symbol, for each and nothing more. On 32-bit Windows the C
symbol of a cdecl function carries one leading underscore, so the import
symbol of Report is __imp__Report; a stdcall-decorated one
(__imp__Report@16) would not link against the header's declarations."""

import argparse
import subprocess
import sys


def def_names(path):
    names = []
    in_exports = False
    for line in open(path, encoding="ascii"):
        words = line.split()
        if not words or words[0].startswith(";"):
            continue
        if words[0] == "EXPORTS":
            in_exports = True
        elif in_exports:
            names.append(words[0])
    return sorted(names)


def output_of(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def import_library_names(nm, path, i386):
    prefix = "__imp__" if i386 else "__imp_"
    names = set()
    for line in output_of([nm, path]).splitlines():
        words = line.split()
        if len(words) >= 2 and words[-1].startswith(prefix) and words[-2] != "U":
            names.add(words[-1][len(prefix):])
    return sorted(names)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("definition")
    parser.add_argument("import_libraries", nargs="+")
    parser.add_argument("--nm", required=True)
    parser.add_argument("--i386", action="store_true")
    options = parser.parse_args(argv)

    expected = def_names(options.definition)
    found = {library: import_library_names(options.nm, library, options.i386)
             for library in options.import_libraries}

    faults = 0
    for library, names in found.items():
        verdict = "ok" if names == expected else "WRONG"
        print("%s: %s (%s)" % (library, " ".join(names) or "nothing", verdict))
        faults += names != expected
    print("expected: %s" % " ".join(expected))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
