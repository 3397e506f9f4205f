"""binding_test.py [--mutations] --mcs MCS --mono MONO --binding FILE --program FILE
                   --work-dir DIR --library-dir DIR --access-log FILE --key-constant TEXT
                   [--preload LIBRARY]

Compiles the C# binding with the test program and runs it under Mono against
the library in the library folder, found through LD_LIBRARY_PATH as a .NET
host finds it; the program checks every result and then the collector's
access log. The binding must compile with an XML comment on every public
member. --preload names a library that Mono must load before all others, such
as the sanitizer runtime of a sanitizer build's library.

With --mutations it does the same with copies of the binding, each with one
declaration fault that a host's binding might have, and the program must then
fail, naming what went wrong. A mutant that compiles and passes shows a check
that the program lacks.

Exit status: 0 when every run ended as it must, 1 otherwise."""

import argparse
import os
import shutil
import subprocess
import sys

# name, text of the binding, its faulty replacement, what the program must report
MUTATIONS = [
    ("misspelt entry point",
     'EntryPoint = "QuitReportSDK"', 'EntryPoint = "QuitReportSdk"',
     "EntryPointNotFoundException"),
    ("start string marshalled as UTF-16",
     "[MarshalAs(UnmanagedType.LPStr)] string appkey",
     "[MarshalAs(UnmanagedType.LPWStr)] string appkey",
     "report 1 appkey"),
    ("act marshalled as UTF-16",
     "[MarshalAs(UnmanagedType.LPStr)] string act",
     "[MarshalAs(UnmanagedType.LPWStr)] string act",
     "report 1 act"),
    ("text length in characters, not in UTF-8 bytes",
     "bytes == null ? 0u : (uint)bytes.Length", "data == null ? 0u : (uint)data.Length",
     "report 2 data"),
]

def time_scale():
    """REPORTSDK_TEST_TIME_SCALE, the slow machine's factor of every limit (1 when unset)."""
    text = os.environ.get("REPORTSDK_TEST_TIME_SCALE", "")
    return int(text) if text.isdigit() and 1 <= int(text) <= 100 else 1


RUN_TIMEOUT_SECONDS = 120 * time_scale()


def compile_program(options, binding, folder):
    """Compiles binding and program into folder; returns (exe path, compiler output)."""
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "ReportSdkTest.exe")
    result = subprocess.run(
        [options.mcs, "-nologo", "-warn:4", "-warnaserror+",
         "-doc:" + os.path.join(folder, "ReportSdk.xml"), "-out:" + exe, binding, options.program],
        capture_output=True, text=True)
    return (exe if result.returncode == 0 else None), result.stdout + result.stderr


def run_program(options, exe):
    """Runs the program under Mono; returns (exit status or None when it hung, output)."""
    # Each run sends only its own reports: none that an earlier run (a mutant's,
    # say) left in the library's spool for the next start.
    state_home = os.environ.get("XDG_STATE_HOME")
    if state_home:
        shutil.rmtree(os.path.join(state_home, "larkvale", "zeb", "log", "reportsdk", "spool"),
                      ignore_errors=True)
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = os.pathsep.join(
        p for p in (options.library_dir, env.get("LD_LIBRARY_PATH")) if p)
    if options.preload:
        env["LD_PRELOAD"] = options.preload
    try:
        result = subprocess.run([options.mono, "--debug", exe, options.access_log,
                                 options.key_constant],
                                capture_output=True, text=True, env=env,
                                timeout=RUN_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return None, "did not end within %d seconds" % RUN_TIMEOUT_SECONDS
    return result.returncode, result.stdout + result.stderr


def indented(text):
    return "".join("   " + line + "\n" for line in text.splitlines())


def check_binding(options):
    exe, output = compile_program(options, options.binding,
                                  os.path.join(options.work_dir, "binding"))
    if exe is None:
        print("the binding does not compile:\n" + indented(output))
        return 1
    status, output = run_program(options, exe)
    print("ReportSdkTest.exe: exit %s\n%s" % (status, indented(output)))
    return 0 if status == 0 else 1


def check_mutations(options):
    with open(options.binding, encoding="utf-8") as source:
        binding = source.read()
    faults = 0
    for index, (name, text, faulty, symptom) in enumerate(MUTATIONS):
        count = binding.count(text)
        if count != 1:
            print("%s: the binding has %d copies of '%s', not one (WRONG)" % (name, count, text))
            faults += 1
            continue
        folder = os.path.join(options.work_dir, "mutant%d" % index)
        os.makedirs(folder, exist_ok=True)
        mutant = os.path.join(folder, "ReportSdk.cs")
        with open(mutant, "w", encoding="utf-8") as copy:
            copy.write(binding.replace(text, faulty))
        exe, output = compile_program(options, mutant, folder)
        if exe is None:
            print("%s: the mutant does not compile (WRONG):\n%s" % (name, indented(output)))
            faults += 1
            continue
        status, output = run_program(options, exe)
        caught = status == 1 and symptom in output
        print("%s: exit %s, %s (%s)" % (name, status,
                                        "reports '%s'" % symptom if symptom in output
                                        else "does not report '%s'" % symptom,
                                        "ok" if caught else "WRONG"))
        if not caught:
            print(indented(output))
            faults += 1
    return 1 if faults else 0


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--mutations", action="store_true")
    for name in ("mcs", "mono", "binding", "program", "work-dir", "library-dir", "access-log",
                 "key-constant"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--preload")
    options = parser.parse_args(argv)
    return check_mutations(options) if options.mutations else check_binding(options)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
