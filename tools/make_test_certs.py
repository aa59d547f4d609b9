#!/usr/bin/env python3
"""Makes the test authority and the certificates of the TLS tests.

Usage: make_test_certs.py OUTPUT_FOLDER

Writes into OUTPUT_FOLDER (created when missing), with the openssl
command-line tool driven by argument vectors:
  ca.pem, ca.key                 the test authority
  localhost.pem/.key             DNS localhost, addresses 127.0.0.1 and 127.0.0.2
  other.pem/.key                 DNS other.example
  cn-only.pem/.key               named only by the common name "LocalHost"
  self-signed.pem/.key           localhost, signed by itself
  expired.pem/.key               localhost, validity wholly in the past
  client.pem/.key                a client certificate; the key is protected
                                 by the pass phrase in client.pass
"""

import os
import subprocess
import sys
import tempfile

DAYS = "3650"
CLIENT_PASS_PHRASE = "quorvel-test-pass-phrase"


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def write(path, text):
    with open(path, "w", encoding="ascii") as out:
        out.write(text)


def make_key(path, pass_phrase=None):
    args = ["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path]
    if pass_phrase is not None:
        args += ["-aes-256-cbc", "-pass", "pass:" + pass_phrase]
    openssl(*args)


def make_csr(work, name, common_name, key, pass_phrase=None):
    csr = os.path.join(work, name + ".csr")
    args = ["req", "-new", "-key", key, "-subj", "/CN=" + common_name, "-out", csr]
    if pass_phrase is not None:
        args += ["-passin", "pass:" + pass_phrase]
    openssl(*args)
    return csr


def leaf_extensions(work, name, alt_names, usage="serverAuth"):
    lines = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature,keyEncipherment",
             "extendedKeyUsage=" + usage]
    if alt_names:
        lines.append("subjectAltName=" + ",".join(alt_names))
    path = os.path.join(work, name + ".ext")
    write(path, "\n".join(lines) + "\n")
    return path


def sign(out, work, name, csr, extensions):
    openssl("x509", "-req", "-in", csr, "-CA", os.path.join(out, "ca.pem"), "-CAkey", os.path.join(out, "ca.key"),
            "-CAcreateserial", "-CAserial", os.path.join(work, "ca.srl"), "-days", DAYS, "-sha256",
            "-extfile", extensions, "-out", os.path.join(out, name + ".pem"))


def make_authority(out):
    key = os.path.join(out, "ca.key")
    make_key(key)
    openssl("req", "-x509", "-new", "-key", key, "-subj", "/CN=Quorvel Test Authority", "-days", DAYS, "-sha256",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-out", os.path.join(out, "ca.pem"))


def make_signed(out, work, name, common_name, alt_names, usage="serverAuth", pass_phrase=None):
    key = os.path.join(out, name + ".key")
    make_key(key, pass_phrase)
    csr = make_csr(work, name, common_name, key, pass_phrase)
    sign(out, work, name, csr, leaf_extensions(work, name, alt_names, usage))


def make_self_signed(out):
    key = os.path.join(out, "self-signed.key")
    make_key(key)
    openssl("req", "-x509", "-new", "-key", key, "-subj", "/CN=localhost", "-days", DAYS, "-sha256",
            "-addext", "subjectAltName=DNS:localhost", "-out", os.path.join(out, "self-signed.pem"))


def make_expired(out, work):
    """Signed by the authority with a validity in the past, through `openssl ca`."""
    key = os.path.join(out, "expired.key")
    make_key(key)
    csr = make_csr(work, "expired", "localhost", key)
    database = os.path.join(work, "index.txt")
    write(database, "")
    write(os.path.join(work, "serial"), "1000\n")
    os.makedirs(os.path.join(work, "issued"), exist_ok=True)
    config = os.path.join(work, "ca.cnf")
    write(config, "\n".join([
        "[ca]", "default_ca = test_ca",
        "[test_ca]", "database = " + database, "new_certs_dir = " + os.path.join(work, "issued"),
        "serial = " + os.path.join(work, "serial"), "default_md = sha256", "policy = any_name",
        "unique_subject = no", "copy_extensions = none",
        "[any_name]", "commonName = supplied",
        "[leaf]", "basicConstraints = CA:FALSE", "subjectAltName = DNS:localhost",
        "extendedKeyUsage = serverAuth", ""]))
    openssl("ca", "-batch", "-config", config, "-cert", os.path.join(out, "ca.pem"),
            "-keyfile", os.path.join(out, "ca.key"), "-in", csr, "-out", os.path.join(out, "expired.pem"),
            "-startdate", "20000101000000Z", "-enddate", "20010101000000Z", "-extensions", "leaf", "-notext")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        try:
            make_authority(out)
            make_signed(out, work, "localhost", "localhost", ["DNS:localhost", "IP:127.0.0.1", "IP:127.0.0.2"])
            make_signed(out, work, "other", "other.example", ["DNS:other.example"])
            make_signed(out, work, "cn-only", "LocalHost", [])
            make_self_signed(out)
            make_expired(out, work)
            make_signed(out, work, "client", "Quorvel Test Client", [], usage="clientAuth",
                        pass_phrase=CLIENT_PASS_PHRASE)
        except subprocess.CalledProcessError as error:
            print("make_test_certs: %s failed:\n%s" % (" ".join(error.cmd[:2]), error.stderr.decode(errors="replace")),
                  file=sys.stderr)
            return 1
    write(os.path.join(out, "client.pass"), CLIENT_PASS_PHRASE)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
