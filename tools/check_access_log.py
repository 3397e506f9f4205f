#!/usr/bin/env python3
"""Checks the report requests in a collector's access log.

Reads nginx access logs in these formats (see docs/collector.md), one
request a line:

  * the reference collector's: tab-separated fields ending in the
    request-URI, '$connection<TAB>$connection_requests<TAB>$request_uri',
    with any further fields (such as $time_iso8601, $remote_addr, $status)
    in front;
  * nginx's predefined 'combined' format (and 'common', the same without
    the referrer and the user agent), whose "$request" holds the request
    line;
  * plain request-URIs, or request lines such as 'GET /c.gif?... HTTP/1.1'.

nginx writes '"', '\\' and bytes outside printable ASCII of a request as
\\xHH; they are read back as the bytes that arrived. For every request to
/c.gif it checks

  * the key: md5(act + time + key constant) in lowercase hex, where act is
    the name the host passed to Report (the library percent-encodes bytes
    outside printable ASCII in the URI, so the decoded name is tried too);
  * that the parameters every report carries are present;

and it lists every GUID that arrived more than once: a retry of a report
whose earlier attempt reached the collector although the library did not
see its answer in time. Retries are reported, not counted as errors.

A line in none of these formats (a torn line, another log format) is an
error, and so is a log without a single report request: a check that read
nothing has checked nothing.

Exit status: 0 every request is sound; 1 a key is wrong, a parameter is
missing, a line could not be read or no report request was found; 2 bad
usage or a file that cannot be opened.
"""

import argparse
import collections
import hashlib
import re
import sys
import urllib.parse

REPORT_PATH = "/c.gif"
REQUIRED_PARAMETERS = ("act", "smkdata", "EC", "enc", "guid", "sdkver", "key", "time", "uid",
                       "seid", "pcos")

# What nginx's log escaping writes for '"', '\' and bytes outside printable ASCII.
ESCAPED_BYTE = re.compile(r"\\x([0-9A-Fa-f]{2})")
# nginx's 'combined' format, and 'common' without the last two fields:
#   $remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent
#   "$http_referer" "$http_user_agent"
COMBINED_LINE = re.compile(r'^\S+ \S+ \S+ \[[^\]]+\] "([^"]*)" \d{3} \d+( "[^"]*" "[^"]*")?$')
REQUEST_LINE = re.compile(r"^[A-Z]+ (/\S*) HTTP/\d\.\d$")


def unescape(text):
    """The text with nginx's \\xHH escapes turned back into the bytes they stand for."""
    return ESCAPED_BYTE.sub(lambda match: chr(int(match.group(1), 16)), text)


def request_uri(line):
    """Returns (connection text, request-URI) of one log line, None for a blank one,
    or ("", None) for a line in none of the formats."""
    line = line.rstrip("\r\n")
    if not line.strip():
        return None
    combined = COMBINED_LINE.match(line)
    if combined:
        # A request that nginx could not parse as HTTP (it answered 400) was read
        # all the same, and is no report.
        request = REQUEST_LINE.match(combined.group(1))
        return "", unescape(request.group(1)) if request else ""
    fields = line.split("\t")
    uri = fields[-1]
    if len(fields) > 1:
        if not uri.startswith("/") or " " in uri:
            return "", None
        where = ""
        if len(fields) >= 3 and fields[-3].isdigit() and fields[-2].isdigit():
            where = "connection %s request %s" % (fields[-3], fields[-2])
        return where, unescape(uri)
    request = REQUEST_LINE.match(line)
    if request:
        return "", unescape(request.group(1))
    if line.startswith("/") and " " not in line:
        return "", unescape(line)
    return "", None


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
    the number of faults: faulty requests, unreadable lines, and one when no report
    request was found."""
    faults = 0
    reports = 0
    others = 0
    unreadable = 0
    attempts = collections.defaultdict(list)
    for source, number, line in lines:
        parsed = request_uri(line)
        if parsed is None:
            continue
        where, uri = parsed
        place = "%s:%d" % (source, number) + (" (%s)" % where if where else "")
        if uri is None:
            unreadable += 1
            out.write("%s: unreadable line: %s\n" % (place, line.rstrip("\r\n")))
            continue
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
    if others:
        out.write(", %d other requests skipped" % others)
    if unreadable:
        out.write(", %d unreadable lines" % unreadable)
    out.write("\n")
    if reports == 0:
        out.write("no report request (%s) in the log: nothing was checked\n" % REPORT_PATH)
    return faults + unreadable + (1 if reports == 0 else 0)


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
