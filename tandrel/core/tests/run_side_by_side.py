#!/usr/bin/env python3
"""Runs copies of a start-up suite at once, beside a running updater.

The updater is the built program, started as a user starts it: the user's
default semaphore namespace (no QUORVEL_IPC_NAMESPACE), in a world without a
device, where its start-up waits for the user. The suites get the same home
and runtime folder the updater has and the fixed namespace their CTest entry
sets, and each runs through the isolating launcher, as CTest runs it. Every
copy must pass, and the updater must still own its registry socket after.

  run_side_by_side.py --launcher L --updater U --local-list F --world W
                      --namespace N --copies 2 -- <suite> [suite arguments...]
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BOUND_S = 30


def private_environment(home, runtime):
    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith("XDG_") and key != "QUORVEL_IPC_NAMESPACE"}
    environment.update(HOME=str(home), XDG_RUNTIME_DIR=str(runtime))
    return environment


def wait_for_socket(updater, sockets):
    """The updater's registry socket; None while another copy of the user's holds the instance."""
    give_up = time.monotonic() + BOUND_S
    while time.monotonic() < give_up:
        if updater.poll() is not None:
            sys.exit(f"the updater ended during its start-up (status {updater.returncode})")
        found = sorted(sockets.glob("*.sock")) if sockets.is_dir() else []
        if found:
            return found[0]
        time.sleep(0.05)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--updater", required=True)
    parser.add_argument("--local-list", required=True)
    parser.add_argument("--world", required=True)
    parser.add_argument("--namespace", required=True)
    parser.add_argument("--copies", type=int, default=2)
    parser.add_argument("suite", nargs="+")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="qvsidebyside-") as scratch:
        home = Path(scratch) / "home"
        runtime = Path(scratch) / "run"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        shared = private_environment(home, runtime)

        updater_environment = dict(shared, QUORVEL_SIM=options.world, QUORVEL_TIME_SCALE="0.01")
        updater = subprocess.Popen([options.updater, f"-localxml={options.local_list}"], env=updater_environment,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            socket = wait_for_socket(updater, runtime / "quorvel")
            if socket is None:
                print("the user's own updater holds the instance; the suites run beside it")

            suite_environment = dict(shared, QUORVEL_IPC_NAMESPACE=options.namespace)
            copies = [subprocess.Popen([options.launcher, *options.suite], env=suite_environment,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                      for _ in range(options.copies)]
            failed = 0
            for number, copy in enumerate(copies, 1):
                output, _ = copy.communicate()
                if copy.returncode != 0:
                    failed += 1
                    print(f"== copy {number} failed (status {copy.returncode}):\n{output}")

            if updater.poll() is not None:
                sys.exit(f"the updater ended beside the suites (status {updater.returncode})")
            if socket is not None and not socket.is_socket():
                sys.exit(f"the updater's socket {socket} is gone")
            if failed:
                sys.exit(f"{failed} of {options.copies} copies failed")
            print(f"{options.copies} copies passed beside the updater")
        finally:
            if updater.poll() is None:
                updater.send_signal(signal.SIGTERM)
                try:
                    updater.wait(BOUND_S)
                except subprocess.TimeoutExpired:
                    updater.kill()
                    updater.wait()


if __name__ == "__main__":
    main()
