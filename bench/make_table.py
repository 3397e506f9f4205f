#!/usr/bin/env python3
"""Prints the table of one scripts/bench run from the files in its results folder."""

import json
import re
import statistics
import sys
from pathlib import Path

ROUNDS = (1, 2, 3)

results = Path(sys.argv[1])


def benchmarks(name):
    """The benchmark records of one Google Benchmark JSON file, by name."""
    path = results / f"{name}.json"
    if not path.exists():
        return {}
    return {b["name"]: b for b in json.loads(path.read_text())["benchmarks"]}


def json_lines(name):
    """The records of one file of JSON lines, by name."""
    path = results / name
    if not path.exists():
        return {}
    runs = {}
    for line in path.read_text().splitlines():
        if line.startswith("{"):
            record = json.loads(line)
            runs[record["name"]] = record
    return runs


def rate_in(file_name, name, key):
    """One rate of a record in a file of JSON lines; None when it is missing or failed."""
    record = json_lines(file_name).get(name)
    return record[key] if record and "error" not in record else None


def ab_rate(name):
    path = results / f"{name}.txt"
    text = path.read_text() if path.exists() else ""
    failed = re.search(r"^Failed requests:\s+(\d+)", text, re.M)
    non2xx = re.search(r"^Non-2xx responses:\s+(\d+)", text, re.M)
    rate = re.search(r"^Requests per second:\s+([\d.]+)", text, re.M)
    if not rate or (failed and int(failed.group(1))) or non2xx:
        return None
    return float(rate.group(1))


def nanoseconds(record):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[record["time_unit"]]
    return record["real_time"] * scale


rows = []


def row(measure, value, reference="", ratio="", target="", met=""):
    rows.append((measure, value, reference, ratio, target, met))


def verdict(ok):
    return "yes" if ok else "**no**"


def failure(record):
    return f"error: {record.get('error_message', 'missing')}" if record else "error: missing"


machine_costs = benchmarks("machine")
content = benchmarks("content")
report = benchmarks("report")
queue = benchmarks("queue")

for name, label, targets in (
    ("BM_ReportWhileDelivering/iterations:20000/manual_time", "worker delivering to nginx", True),
    ("BM_ReportCollectorSilent/iterations:20000/manual_time", "collector silent, queue growing",
     False),
    ("BM_ReportQueueFull/iterations:20000/manual_time",
     "queue at its bound of 10,000, every report refused", False),
):
    record = report.get(name)
    if not record or record.get("error_occurred"):
        row(f"`Report`, {label}", failure(record))
        continue
    median, p99 = record["median_us"], record["p99_us"]
    row(f"`Report` median, {label}", f"{median:.2f} µs", "", "",
        "≤ 1 µs" if targets else "information", verdict(median <= 1) if targets else "")
    row(f"`Report` 99th percentile, {label}", f"{p99:.2f} µs", "", "",
        "≤ 3 µs" if targets else "information", verdict(p99 <= 3) if targets else "")


def threads_name(threads, paced, journal=1):
    return (f"BM_ReportFromThreads/threads:{threads}/paced:{paced}/journal:{journal}"
            "/iterations:1/manual_time")


def usable(record):
    return None if not record or record.get("error_occurred") else record


def threads_record(threads, paced, journal=1):
    return usable(report.get(threads_name(threads, paced, journal)))


# Several host threads at once while the worker delivers, beside one thread
# of the same run; the ratio is the eight threads' figure over the one's.
for key, label, unit, paced in (
    ("median_us", "`Report` median, {} each one call every 50 µs, worker delivering", "µs", 1),
    ("p99_us", "`Report` 99th percentile, {} each one call every 50 µs, worker delivering",
     "µs", 1),
    ("calls_per_second", "`Report` calls per second, {} calling back to back, worker delivering",
     "calls/s", 0),
):
    eight, one = threads_record(8, paced), threads_record(1, paced)
    if not eight or not one:
        row(label.format("8 host threads"),
            failure(report.get(threads_name(8 if not eight else 1, paced))))
        continue
    text = (lambda v: f"{v:.2f} µs") if unit == "µs" else (lambda v: f"{v:,.0f} calls/s")
    row(label.format("8 host threads"), text(eight[key]), f"one thread: {text(one[key])}",
        f"{eight[key] / one[key]:.2f} of one thread", "information")

# What the journal costs the host's thread: the same calls with the build
# without it, in the same run; the ratio is with over without.
for label, on_name, off_name in (
    ("one thread, one call every 50 µs, worker delivering",
     "BM_ReportWhileDelivering/iterations:20000/manual_time",
     "BM_ReportWhileDeliveringJournalOff/iterations:20000/manual_time"),
    ("8 host threads each one call every 50 µs, worker delivering",
     threads_name(8, 1, 1), threads_name(8, 1, 0)),
):
    on, off = usable(report.get(on_name)), usable(report.get(off_name))
    for key, what in (("median_us", "median"), ("p99_us", "99th percentile")):
        measure = f"`Report` {what} with the journal, {label}"
        if not on or not off:
            row(measure, failure(report.get(off_name if on else on_name)))
            continue
        ratio = on[key] / off[key]
        row(measure, f"{on[key]:.2f} µs", f"journal off: {off[key]:.2f} µs", f"{ratio:.2f}",
            "≤ 1.10", verdict(ratio <= 1.10))

md5, openssl = content.get("BM_Md5Hex"), content.get("BM_OpenSslMd5")
if md5 and openssl:
    ratio = nanoseconds(openssl) / nanoseconds(md5)
    row(f"`Md5Hex` on the key input ({int(md5['bytes'])} bytes)", f"{nanoseconds(md5):.0f} ns",
        f"OpenSSL `MD5`: {nanoseconds(openssl):.0f} ns", f"{ratio:.2f}", "≥ 0.7", verdict(ratio >= 0.7))
guid = content.get("BM_MakeGuidText")
if guid:
    row("`MakeGuidText`", f"{nanoseconds(guid):.0f} ns")


def delivery_row(label, rate, reference_name, reference_rate, target):
    if rate is None:
        row(label, "error", reference_name)
        return
    if reference_rate is None:
        row(label, f"{rate:,.0f} reports/s", f"{reference_name}: error")
        return
    ratio = rate / reference_rate
    row(label, f"{rate:,.0f} reports/s", f"{reference_name}: {reference_rate:,.0f} requests/s",
        f"{ratio:.2f}", "≥ 0.8" if target else "information", verdict(ratio >= 0.8) if target else "")


def median_of_rounds(rate_of_round):
    """The median over the rounds; None when any round failed."""
    rates = [rate_of_round(n) for n in ROUNDS]
    return None if None in rates else statistics.median(rates)


def native_rate(name):
    record = next(iter(benchmarks(name).values()), None)
    return record["reports_per_second"] if record and not record.get("error_occurred") else None


ab_ka = median_of_rounds(lambda n: ab_rate(f"ab_keep_alive_{n}"))
ab_close = median_of_rounds(lambda n: ab_rate(f"ab_no_keep_alive_{n}"))
delivery_row("Delivery of 20,000 reports, keep-alive (median of 3)",
             median_of_rounds(lambda n: native_rate(f"delivery_keep_alive_{n}")),
             "`ab -k -c 1 -n 20000`", ab_ka, True)
delivery_row("Delivery of 20,000 reports, no keep-alive (median of 3)",
             median_of_rounds(lambda n: native_rate(f"delivery_no_keep_alive_{n}")),
             "`ab -c 1 -n 20000`", ab_close, False)
delivery_journal = median_of_rounds(lambda n: native_rate(f"delivery_keep_alive_{n}"))
delivery_no_journal = median_of_rounds(lambda n: native_rate(f"delivery_journal_off_{n}"))
journal_label = "Delivery of 20,000 reports, keep-alive, with the journal (median of 3)"
if delivery_journal is None or delivery_no_journal is None:
    row(journal_label, "error")
else:
    ratio = delivery_journal / delivery_no_journal
    row(journal_label, f"{delivery_journal:,.0f} reports/s",
        f"journal off: {delivery_no_journal:,.0f} reports/s", f"{ratio:.2f}", "≥ 0.9",
        verdict(ratio >= 0.9))
ab_tls = median_of_rounds(lambda n: ab_rate(f"ab_tls_keep_alive_{n}"))
delivery_row("Delivery of 20,000 reports over TLS, keep-alive (median of 3)",
             median_of_rounds(lambda n: native_rate(f"delivery_tls_keep_alive_{n}")),
             "`ab -k -c 1 -n 20000` over TLS", ab_tls, True)


def wine_round(n):
    return rate_in(f"wine_keep_alive_{n}.jsonl", "Delivery/keep_alive", "reports_per_second")


def winsock_round(n):
    return rate_in(f"winsock_keep_alive_{n}.jsonl", "WinsockReference/keep_alive",
                   "requests_per_second")


delivery_row("Delivery, keep-alive, DLL under Wine (median of 3)", median_of_rounds(wine_round),
             "minimal blocking Winsock client under Wine", median_of_rounds(winsock_round), True)
delivery_row("Delivery, no keep-alive, DLL under Wine",
             rate_in("wine.jsonl", "Delivery/no_keep_alive", "reports_per_second"),
             "the same client, a connection per request",
             rate_in("winsock_no_keep_alive.jsonl", "WinsockReference/no_keep_alive",
                     "requests_per_second"), False)
delivery_row("Delivery over TLS, keep-alive, DLL under Wine",
             rate_in("wine.jsonl", "TlsDelivery/keep_alive", "reports_per_second"),
             "`ab -k -c 1 -n 20000` over TLS", ab_tls, False)

steps = [queue.get(f"BM_PostAndWaitNext/pending:{n}") for n in (1000, 10000, 100000)]
if all(steps):
    base = nanoseconds(steps[0])
    for n, record, previous in zip((1000, 10000, 100000), steps, [None] + steps[:-1]):
        growth = nanoseconds(record) / nanoseconds(previous) if previous else None
        row(f"`Post` + `WaitNext`, {n:,} pending", f"{nanoseconds(record):.0f} ns",
            "", f"{nanoseconds(record) / base:.2f} of 1,000 pending",
            "logarithmic: < 2× per 10× pending" if growth else "",
            verdict(growth < 2) if growth else "")
    worst = max(steps, key=lambda r: r["heap_bytes_per_report"])
    row("Heap per pending report (query of "
        f"{int(worst['query_bytes'])} bytes)", f"{worst['heap_bytes_per_report']:.0f} bytes in "
        f"{worst['allocations_per_report']:.0f} allocations", "", "", "≤ 1 KiB",
        verdict(worst["heap_bytes_per_report"] <= 1024))

figures = results / "figures.txt"
for line in figures.read_text().splitlines() if figures.exists() else []:
    fields = dict(item.split("=", 1) for item in line.split()[2:] if "=" in item)
    if line.startswith("figure: quit-latency") and fields.get("peers") == "healthy":
        quit_ms, delivered = float(fields["quit_ms"]), int(fields["delivered"])
        row(f"Quit with {int(fields['waiting_at_quit']):,} pending, healthy collector, "
            f"deadline {int(fields['deadline_ms']):,} ms",
            f"{quit_ms / 1000:.2f} s: {delivered:,} delivered "
            f"({delivered / quit_ms * 1000:,.0f} reports/s), {int(fields['quitlost']):,} quitlost, "
            f"{int(fields.get('spooled', 0)):,} spooled",
            "", "", "information")
    if line.startswith("figure: spool"):
        saved, read, restored = int(fields["saved"]), int(fields["read"]), int(fields["restored"])
        row(f"Spool: {saved:,} undelivered reports written as a quit does "
            f"({int(fields['file_bytes']):,} bytes)",
            f"{float(fields['save_ms']):.1f} ms ({saved / float(fields['save_ms']) * 1000:,.0f} "
            "reports/s)", "", "", "information")
        row(f"Spool: the {read:,} read back",
            f"{float(fields['read_ms']):.1f} ms ({read / float(fields['read_ms']) * 1000:,.0f} "
            "reports/s)", "", "", "information")
        row(f"Spool: a start that restores {restored:,} into its queue",
            f"{float(fields['start_ms']):.1f} ms", "", "", "information")

    if line.startswith("figure: starvation"):
        # No call is to wait longer than one quit may take: its deadline and
        # half a second more.
        bound_ms = int(fields["deadline_ms"]) + 500
        callers, seconds = int(fields["callers"]), float(fields["seconds"])
        for export in ("StartReportSDK", "Report", "SetKeepAliveTimeout", "QuitReportSDK"):
            worst, over = float(fields[f"{export}_worst_ms"]), int(fields[f"{export}_over_one_quit"])
            row(f"Starvation: worst wait of `{export}`, {callers} threads calling every export for "
                f"{seconds:.0f} s while one more quits and starts "
                f"({int(fields['cycles']):,} times)",
                f"{worst / 1000:.2f} s; {int(fields[f'{export}_calls']):,} calls, "
                f"{over:,} longer", "", "", f"≤ {bound_ms / 1000:.1f} s (one quit)",
                verdict(worst <= bound_ms))
        worst = max(float(fields["cycle_start_worst_ms"]), float(fields["cycle_quit_worst_ms"]))
        row("Starvation: worst wait of the looping thread's start or quit", f"{worst / 1000:.2f} s",
            "", "", f"≤ {bound_ms / 1000:.1f} s (one quit)", verdict(worst <= bound_ms))

for name, label in (("BM_SystemCall", "Machine: one system call (`getppid`)"),
                    ("BM_CacheLineRoundTrip/real_time",
                     "Machine: a cache line to another core and back")):
    record = machine_costs.get(name)
    if record:
        row(label, f"{nanoseconds(record):.0f} ns", "", "", "information")

machine = results / "machine.txt"
if machine.exists():
    print(machine.read_text().rstrip())
    print()
header = ("Measure", "reportsdk", "Reference, same run", "Ratio", "Target", "Met")
print("| " + " | ".join(header) + " |")
print("|" + "|".join("---" for _ in header) + "|")
for r in rows:
    print("| " + " | ".join(r) + " |")


def rounds_text(library, reference):
    pairs = []
    for n in ROUNDS:
        mine, theirs = native_rate(f"{library}_{n}"), ab_rate(f"{reference}_{n}")
        pairs.append(f"{mine or 0:,.0f} / {theirs or 0:,.0f}")
    return "; ".join(pairs)


print()
wine_rounds = "; ".join(f"{wine_round(n) or 0:,.0f} / {winsock_round(n) or 0:,.0f}" for n in ROUNDS)
print("Delivery rounds, reportsdk / ab in reports and requests per second: keep-alive "
      f"{rounds_text('delivery_keep_alive', 'ab_keep_alive')}; no keep-alive "
      f"{rounds_text('delivery_no_keep_alive', 'ab_no_keep_alive')}; TLS keep-alive "
      f"{rounds_text('delivery_tls_keep_alive', 'ab_tls_keep_alive')}; under Wine, the DLL / the "
      f"Winsock client, keep-alive {wine_rounds}.")
