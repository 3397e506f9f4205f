#!/usr/bin/env python3
"""Checks the report requests in a collector's access log.

Reads nginx access logs written with the reference collector's log format
('$connection<TAB>$connection_requests<TAB>$request_uri', see
docs/collector.md), or plain request-URIs one a line, or request lines such
as 'GET /c.gif?... HTTP/1.1'. For every request to /c.gif it checks

  * the key: md5(act + time + key constant) in lowercase hex, where act is
    the name the host passed to Report (the library percent-encodes bytes
    outside printable ASCII in the URI, so the decoded name is tried too);
  * that the parameters every report carries are present;

and it lists every GUID that arrived more than once: a retry of a report
whose earlier attempt reached the collector although the library did not
see its answer in time. Retries are reported, not counted as errors.

Exit status: 0 all requests are sound, 1 a key is wrong or a parameter is
missing, 2 bad usage or an unreadable file.
"""

import argparse
import collections
import hashlib
import sys
import urllib.parse

REPORT_PATH = "/c.gif"
REQUIRED_PARAMETERS = ("act", "smkdata", "EC", "enc", "guid", "sdkver", "key", "time", "uid",
                       "seid", "pcos")


def request_uri(line):
    """Returns (connection text, request-URI) of one log line, or None for a blank one."""
    line = line.rstrip("\r\n")
    if not line.strip():
        return None
    fields = line.split("\t")
    if len(fields) == 3 and fields[0].isdigit() and fields[1].isdigit():
        return "connection %s request %s" % (fields[0], fields[1]), fields[2]
    words = line.split()
    if len(words) == 3 and words[2].startswith("HTTP/"):
        return "", words[1]
    return "", line.strip()


def parameters(query):
    """The query's name=value pairs in order, values as sent (not decoded)."""
    pairs = []
    for part in query.split("&"):
        if part:
            name, _, value = part.partition("=")
            pairs.append((name, value))
    return pairs


def key_matches(act, time, key, key_constant):
    """True when key is the digest of act (as sent, or percent-decoded) and time."""
    constant = key_constant.encode("latin-1")
    for name in (act.encode("latin-1"), urllib.parse.unquote_to_bytes(act)):
        if hashlib.md5(name + time.encode("latin-1") + constant).hexdigest() == key:
            return True
    return False


def check(lines, key_constant, out):
    """Checks (file name, line number, line) triples; writes findings to out; returns
    the number of faulty requests."""
    faults = 0
    reports = 0
    others = 0
    attempts = collections.defaultdict(list)
    for source, number, line in lines:
        parsed = request_uri(line)
        if parsed is None:
            continue
        where, uri = parsed
        place = "%s:%d" % (source, number) + (" (%s)" % where if where else "")
        split = urllib.parse.urlsplit(uri)
        if split.path != REPORT_PATH:
            others += 1
            continue
        reports += 1
        values = {}
        for name, value in parameters(split.query):
            values.setdefault(name, value)
        missing = [name for name in REQUIRED_PARAMETERS if name not in values]
        if missing:
            faults += 1
            out.write("%s: missing %s: %s\n" % (place, ", ".join(missing), uri))
            continue
        if not key_matches(values["act"], values["time"], values["key"], key_constant):
            faults += 1
            out.write("%s: bad key for act=%s time=%s: %s\n"
                      % (place, values["act"], values["time"], values["key"]))
            continue
        attempts[values["guid"]].append("%s EC=%s" % (place, values["EC"]))

    retried = {guid: seen for guid, seen in attempts.items() if len(seen) > 1}
    for guid, seen in retried.items():
        out.write("retried guid=%s, %d requests:\n" % (guid, len(seen)))
        out.writelines("  %s\n" % attempt for attempt in seen)
    out.write("%d report requests, %d distinct reports, %d retried, %d faulty"
              % (reports, len(attempts), len(retried), faults))
    out.write(", %d other requests skipped\n" % others if others else "\n")
    return faults


def main(argv):
    parser = argparse.ArgumentParser(
        description="Checks the report requests in a collector's access log: key digest, "
                    "required parameters, retries (the same guid more than once).")
    parser.add_argument("--key-constant", required=True,
                        help="the 13-character REPORTSDK_KEY_CONSTANT of the library build")
    parser.add_argument("logs", nargs="*", metavar="LOG",
                        help="access log files ('-' or none: standard input)")
    options = parser.parse_args(argv)
    if len(options.key_constant) != 13:
        parser.error("the key constant has 13 characters, not %d" % len(options.key_constant))
    lines = []
    for path in options.logs or ["-"]:
        try:
            if path == "-":
                text = sys.stdin.buffer.read().decode("latin-1")
            else:
                with open(path, encoding="latin-1") as log:
                    text = log.read()
        except OSError as error:
            sys.stderr.write("check_access_log.py: %s\n" % error)
            return 2
        source = "stdin" if path == "-" else path
        lines.extend((source, number, line) for number, line in enumerate(text.splitlines(), 1))
    return 1 if check(lines, options.key_constant, sys.stdout) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
