#!/usr/bin/env python3
"""Checks the cross-built zavix-launcher.exe.

  launcher_test.py image --launcher EXE --objdump OBJDUMP
      The file is a 64-bit Windows GUI program that imports only kernel32, the C
      runtime and the shell, and carries a manifest asking for administrator rights.

  launcher_test.py wine --launcher EXE --probe EXE --wine WINE64 --wineserver WINESERVER
                        --work DIR
      Runs the launcher under Wine in scratch install folders whose "data\\zavix.exe"
      is the probe program, which records how it was started. The Wine prefix is
      kept in DIR between runs (creating one takes about ten seconds) and used by
      one run at a time.

Wine has no UAC: "runas" starts the program directly and a refused elevation
cannot happen here.
"""

import argparse
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time

RECORD = "launch-record.txt"
LAUNCHER = "zavix-launcher.exe"
# Wine maps this drive letter to a scratch folder for the drive-root case.
ROOT_DRIVE = "y:"


def dos(path):
    """The Wine (drive Z:) form of an absolute Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Failure(Exception):
    pass


# ---- image checks -------------------------------------------------------------


def check_image(args):
    with open(args.launcher, "rb") as f:
        data = f.read()
    dump = subprocess.run([args.objdump, "-p", args.launcher], capture_output=True, text=True,
                          check=True).stdout
    problems = []
    if "file format pei-x86-64" not in dump:
        problems.append("not a 64-bit PE image")
    if not any(line.split()[:2] == ["Subsystem", "00000002"] for line in dump.splitlines()):
        problems.append("not a Windows GUI program (subsystem 2)")
    dlls = {line.split(":", 1)[1].strip().lower() for line in dump.splitlines()
            if line.strip().startswith("DLL Name:")}
    allowed = {"kernel32.dll", "msvcrt.dll", "shell32.dll"}
    if not dlls or dlls - allowed:
        problems.append("imports %s, allowed are %s" % (sorted(dlls), sorted(allowed)))
    if "shell32.dll" not in dlls:
        problems.append("does not import shell32.dll")
    if b'requestedExecutionLevel level="requireAdministrator"' not in data:
        problems.append("no manifest asking for administrator rights")
    if problems:
        raise Failure("; ".join(problems))
    print("image ok: PE32+ GUI, imports %s, requireAdministrator manifest" % sorted(dlls))


# ---- Wine ---------------------------------------------------------------------


class Wine:
    def __init__(self, args):
        self.wine = args.wine
        self.wineserver = args.wineserver
        self.prefix = os.path.join(args.work, "wineprefix")
        self.env = dict(os.environ)
        # No display: Wine then shows no windows (error boxes included) and
        # cannot block on one.
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.env.setdefault("HOME", args.work)
        self.env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        })

    def ensure_prefix(self):
        marker = os.path.join(self.prefix, ".zavix-ready")
        if os.path.exists(marker) and os.stat(self.prefix).st_uid == os.getuid():
            return
        started = time.monotonic()
        # A first set-up now and then fails to load its own kernel32.dll on a busy machine;
        # a fresh prefix on a fresh server is then made again.
        for attempt in range(3):
            shutil.rmtree(self.prefix, ignore_errors=True)
            rc, err = self.run(["wineboot", "--init"], cwd=os.path.dirname(self.prefix),
                               timeout=150)
            if rc == 0:
                break
            print("wineboot --init failed (%d), attempt %d: %s"
                  % (rc, attempt + 1, err.strip()[-400:]))
            self.kill()
        else:
            raise Failure("wineboot --init failed (%d): %s" % (rc, err.strip()[-400:]))
        self.wait_idle()
        open(marker, "w").close()
        print("created Wine prefix in %.1f s" % (time.monotonic() - started))

    def run(self, argv, cwd, timeout=60):
        """Runs a Wine program; returns its exit code and what it wrote to stderr.

        The output goes to a file, not a pipe: the Wine server and its system
        processes inherit it and outlive the program, and a pipe would only end
        with them."""
        with tempfile.TemporaryFile(mode="w+", errors="replace") as err:
            done = subprocess.run([self.wine] + argv, cwd=cwd, env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=err, timeout=timeout)
            err.seek(0)
            return done.returncode, err.read()

    def wait_idle(self):
        """Waits until every process of the prefix has ended and the server with them."""
        subprocess.run([self.wineserver, "-w"], env=self.env, timeout=90)

    def kill(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)


class Case:
    """One start of the launcher and what it must have started."""

    def __init__(self, name, argv, cwd, expect_program=None, expect_cwd=None, via=None):
        self.name = name
        self.argv = argv            # Wine command line, launcher first
        self.cwd = cwd              # Linux folder Wine is started in
        self.expect_program = expect_program  # (Linux path, Windows path) or None
        self.expect_cwd = expect_cwd          # Windows path
        self.result = None


def install(folder, launcher, probe, name=LAUNCHER, with_program=True):
    os.makedirs(os.path.join(folder, "data"), exist_ok=True)
    shutil.copy(launcher, os.path.join(folder, name))
    if with_program:
        shutil.copy(probe, os.path.join(folder, "data", "zavix.exe"))
    return folder


def deep_folder(base, length):
    """A folder below base whose Wine path has exactly length characters."""
    path = base
    while len(dos(path)) < length:
        gap = length - len(dos(path))  # one of it goes to the separator
        part = gap - 1 if gap <= 201 else min(200, gap - 3)
        path = os.path.join(path, "d" * part)
    if len(dos(path)) != length:
        raise Failure("could not make a folder of %d characters" % length)
    return path


def make_cases(args, scratch, wine):
    L, P = args.launcher, args.probe
    cases = []

    def started_in(folder):
        return (os.path.join(folder, "data", "zavix.exe"), dos(folder) + "\\data\\zavix.exe")

    # Every case has an install folder of its own, so each record tells which
    # start it came from.
    first = install(os.path.join(scratch, "Zavix Install"), L, P)
    elsewhere = os.path.join(scratch, "elsewhere")
    os.makedirs(elsewhere)
    cases.append(Case("full path from another folder, with arguments",
                      [dos(first) + "\\" + LAUNCHER, "one", "two words"], elsewhere,
                      started_in(first), dos(first)))
    bare = install(os.path.join(scratch, "bare"), L, P)
    cases.append(Case("bare file name from its own folder", [LAUNCHER], bare, started_in(bare),
                      dos(bare)))
    below = install(os.path.join(scratch, "below"), L, P)
    cases.append(Case("relative path from the data folder", ["..\\" + LAUNCHER],
                      os.path.join(below, "data"), started_in(below), dos(below)))

    # A caller can put any first element on the command line. The program that
    # gets administrator rights must still be the one below the launcher's file.
    real = install(os.path.join(scratch, "real"), L, P)
    evil = install(os.path.join(scratch, "evil"), L, P)
    spawner = os.path.join(scratch, "spawner")
    os.makedirs(spawner)
    shutil.copy(P, os.path.join(spawner, "spawn.exe"))
    cases.append(Case("first argument naming another folder",
                      [os.path.join(spawner, "spawn.exe"), "spawn", dos(real) + "\\" + LAUNCHER,
                       '"%s\\%s" extra' % (dos(evil), LAUNCHER)], spawner,
                      started_in(real), dos(real)))

    renamed = install(os.path.join(scratch, "renamed"), L, P, name="run.exe")
    cases.append(Case("launcher under another file name", [dos(renamed) + "\\run.exe"], scratch,
                      started_in(renamed), dos(renamed)))

    root = install(os.path.join(scratch, "driveroot"), L, P)
    link = os.path.join(wine.prefix, "dosdevices", ROOT_DRIVE)
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(root, link)
    drive = ROOT_DRIVE.upper()
    cases.append(Case("installed at a drive root", [drive + "\\" + LAUNCHER], scratch,
                      (os.path.join(root, "data", "zavix.exe"), drive + "\\data\\zavix.exe"),
                      drive + "\\"))

    missing = install(os.path.join(scratch, "no program"), L, P, with_program=False)
    cases.append(Case("no data\\zavix.exe", [dos(missing) + "\\" + LAUNCHER], scratch))

    # Module paths the 1024-character buffers cannot hold: exactly 1024, and far
    # longer. Nothing may be started and nothing may crash.
    for length in (1024, 3000):
        folder = deep_folder(os.path.join(scratch, "deep%d" % length), length - len(LAUNCHER) - 1)
        install(folder, L, P)
        cases.append(Case("module path of %d characters" % length,
                          [dos(folder) + "\\" + LAUNCHER], scratch))
    return cases


def read_record(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            key, _, value = line.partition("=")
            values[key] = value
    return values


def check_case(case, records):
    rc, stderr = case.result
    problems = []
    if rc != 0:
        problems.append("exit code %d" % rc)
    if "Unhandled" in stderr or "page fault" in stderr:
        problems.append("crashed: %s" % stderr.strip()[-400:])
    if case.expect_program:
        linux_program, windows_program = case.expect_program
        record_path = os.path.join(os.path.dirname(linux_program), RECORD)
        if record_path not in records:
            problems.append("%s was not started" % windows_program)
        else:
            records.discard(record_path)
            rec = read_record(record_path)
            if rec.get("argc") != "1":
                problems.append("started with %s arguments (command line %r)"
                                % (rec.get("argc"), rec.get("cmdline")))
            if rec.get("module", "").lower() != windows_program.lower():
                problems.append("started %r instead of %r" % (rec.get("module"), windows_program))
            if rec.get("cwd", "").lower() != case.expect_cwd.lower():
                problems.append("working folder %r instead of %r"
                                % (rec.get("cwd"), case.expect_cwd))
    return problems


def check_wine(args):
    os.makedirs(args.work, exist_ok=True)
    wine = Wine(args)
    with open(os.path.join(args.work, "wineprefix.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        scratch = tempfile.mkdtemp(prefix="run-", dir=args.work)
        link = os.path.join(wine.prefix, "dosdevices", ROOT_DRIVE)
        try:
            wine.kill()  # a server left over from an aborted run of ours
            wine.ensure_prefix()
            cases = make_cases(args, scratch, wine)
            # Starts the Wine server and its system processes once for all
            # cases; it stays up while the cases follow each other.
            wine.run(["wineboot"], cwd=scratch)
            for case in cases:
                began = time.monotonic()
                case.result = wine.run(case.argv, case.cwd)
                case.seconds = time.monotonic() - began
            # The launcher does not wait for what it starts: let every started
            # program finish before looking at what was recorded.
            began = time.monotonic()
            wine.wait_idle()
            print("all started programs ended after %.1f s" % (time.monotonic() - began))

            records = {os.path.join(d, RECORD) for d, _, files in os.walk(scratch)
                       if RECORD in files}
            failures = 0
            for case in cases:
                problems = check_case(case, records)
                print("%s: %s (%.1f s)" % ("FAIL" if problems else "ok  ", case.name,
                                           case.seconds))
                for p in problems:
                    print("      " + p)
                failures += bool(problems)
            for stray in sorted(records):
                print("FAIL: a program was started that no case expected: "
                      + os.path.dirname(stray))
                failures += 1
            if failures:
                raise Failure("%d check(s) failed; files kept in %s" % (failures, scratch))
            shutil.rmtree(scratch, ignore_errors=True)
        finally:
            if os.path.islink(link):
                os.remove(link)
            wine.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=("image", "wine"))
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--probe")
    parser.add_argument("--objdump")
    parser.add_argument("--wine")
    parser.add_argument("--wineserver")
    parser.add_argument("--work")
    args = parser.parse_args()
    try:
        if args.mode == "image":
            check_image(args)
        else:
            check_wine(args)
    except (Failure, subprocess.SubprocessError, OSError) as e:
        print("FAIL: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
