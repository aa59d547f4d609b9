#!/usr/bin/env python3
"""Runs tools/qv_flash_update against a Tolvex stand-in started for the run.

    run_with_tolvex.py --fixture FOLDER --certs DIR --log FILE
                       [--control LINE]... [--copy FROM TO] -- RUNNER ARGS...

Starts sim/server/origin.py on ephemeral ports with the fixture's
standin.json (tools/gen_stelko_fixture.py) and the certificates of DIR
(localhost.pem, localhost.key), its log in FOLDER/standin.log and the time
scale of QUORVEL_TIME_SCALE; sends each control line and needs it taken;
then runs RUNNER ARGS... --tolvex tolvexs://localhost:PORT/tolvex/ (after
copying FROM to TO when asked: the store a second run starts from), its
output to FILE, in a private runtime folder (FOLDER/runtime as
XDG_RUNTIME_DIR), so that chains run side by side never share the device
lock of one USB product. Stops the stand-in by closing its standard input. Prints the
runner's output, then a summary for the test's expression: the access
progress lines ("stage 6"), the verified writes written again, the result
line's value and the runner's exit status. Exit 0 when the runner ran; 2
with a message when the stand-in could not be started or refused a line.
"""
import argparse
import os
import select
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ORIGIN = os.path.join(HERE, "..", "..", "..", "sim", "server", "origin.py")
READY_SECONDS = 30
CONTROL_SECONDS = 10
RUNNER_SECONDS = 100
STOP_SECONDS = 10
VERIFY_RETRY = "Error verifying firmware write... Retrying..."


class Failure(Exception):
    pass


def read_line(stream, seconds):
    """One line of the stand-in's output within seconds (real time), or None."""
    end = time.monotonic() + seconds
    line = b""
    while not line.endswith(b"\n"):
        left = end - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            return None
        byte = os.read(stream.fileno(), 1)
        if not byte:
            return None
        line += byte
    return line.decode("utf-8", "replace").rstrip("\n")


def start(args):
    command = [sys.executable, ORIGIN, "--port", "0", "--tls-port", "0",
               "--cert", os.path.join(args.certs, "localhost.pem"), "--key", os.path.join(args.certs, "localhost.key"),
               "--tolvex", os.path.join(args.fixture, "standin.json"), "--log", os.path.join(args.fixture, "standin.log"),
               "--time-scale", os.environ.get("QUORVEL_TIME_SCALE", "1")]
    server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    ready = read_line(server.stdout, READY_SECONDS)
    fields = dict(part.split("=", 1) for part in (ready or "").split()[1:] if "=" in part)
    if ready is None or not ready.startswith("READY") or "tls_port" not in fields:
        stop(server)
        raise Failure("the Tolvex stand-in did not start (%r)" % ready)
    return server, int(fields["tls_port"])


def control(server, line):
    server.stdin.write((line + "\n").encode("utf-8"))
    server.stdin.flush()
    answer = read_line(server.stdout, CONTROL_SECONDS)
    if answer is None or '"ok": true' not in answer:
        raise Failure("the stand-in refused %s: %s" % (line, answer))


def stop(server):
    try:
        server.stdin.close()
        server.wait(STOP_SECONDS)
    except (OSError, subprocess.TimeoutExpired):
        server.kill()
        server.wait()


def main(argv):
    if "--" not in argv:
        print("run_with_tolvex.py: the runner's command goes after --", file=sys.stderr)
        return 2
    split = argv.index("--")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--control", action="append", default=[])
    parser.add_argument("--copy", nargs=2, metavar=("FROM", "TO"))
    args = parser.parse_args(argv[:split])
    runner = argv[split + 1:]
    if args.copy:
        shutil.copyfile(*args.copy)
    try:
        server, port = start(args)
    except Failure as error:
        print("run_with_tolvex.py: %s" % error, file=sys.stderr)
        return 2
    try:
        for line in args.control:
            control(server, line)
        runtime = os.path.join(args.fixture, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        environment = dict(os.environ, XDG_RUNTIME_DIR=os.path.abspath(runtime))
        with open(args.log, "wb") as log:
            try:
                status = subprocess.run(runner + ["--tolvex", "tolvexs://localhost:%d/tolvex/" % port], stdout=log,
                                        stderr=subprocess.STDOUT, env=environment,
                                        timeout=RUNNER_SECONDS).returncode
            except subprocess.TimeoutExpired:
                status = "timed out"
    except Failure as error:
        print("run_with_tolvex.py: %s" % error, file=sys.stderr)
        return 2
    finally:
        stop(server)
    with open(args.log, encoding="utf-8", errors="replace") as log:
        output = log.read()
    lines = output.splitlines()
    print(output, end="" if output.endswith("\n") or not output else "\n")
    print("access reports: %d" % sum(1 for line in lines if line.startswith("stage 6 ")))
    print("verify retries: %d" % sum(1 for line in lines if line.startswith(VERIFY_RETRY)))
    print("result: %s" % next((line[len("result "):] for line in lines if line.startswith("result ")), ""))
    print("exit %s" % status)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
