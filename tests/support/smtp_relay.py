"""A real SMTP relay on loopback for the tests, built on Debian's aiosmtpd.

As a library (tests import it):

    relay = SmtpRelay(refuse={"bob@example.com"}).start()
    server = Server(env=relay.server_env())      # SMTP_* for the binary
    ...
    relay.messages()   # what arrived, one record per accepted message
    relay.stop()

The relay requires STARTTLS before AUTH and MAIL, with a self-signed
certificate for localhost and 127.0.0.1 made by openssl for this run (given to
the server as SMTP_CA_FILE); it accepts one login, answers 550 to the chosen
recipients, and records every connection, login and accepted message as JSON
lines. `starttls=False` runs it without STARTTLS (and with AUTH allowed in the
clear), to show that a client refuses to use it. `hold=True` keeps the answer
to each message's data until `release()`; `hold_from=k` does so from the
k-th message on (a relay that accepts the first and then stalls);
`stall_quit=True` never answers QUIT. `slow=s` answers each message's data
after s seconds (a slow relay that keeps going).
`close_at=k` closes the connection when the k-th message's data has arrived,
before answering it (the message is lost); `close_after=k` closes it right
after accepting the k-th message, with `say_closing=True` announcing it first
with 421 as a relay at its limit does; with either, `go_down=True` also stops
listening at that moment. Everything a client sends is recorded as
"received" chunks (decrypted after STARTTLS).

As a program (what the library starts, always with /usr/bin/python3):

    smtp_relay.py CONFIG_JSON    prints "READY {port}" once it listens
    smtp_relay.py --managed [OPTIONS_JSON]
                                 for tests in other languages: starts a relay
                                 with the library's keyword options (a JSON
                                 object), prints one JSON line {"env": the
                                 server's SMTP_* settings, "records": the
                                 JSON lines file, "release": the file whose
                                 creation releases held answers}, and stops
                                 it on SIGTERM
"""

import asyncio
import base64
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time

PYTHON = "/usr/bin/python3"  # Debian's, which has aiosmtpd
HOST = "127.0.0.1"
LOGIN = "rallyboard@example.com"
PASSWORD = "relay-test-secret-5f2c"  # looked for in every output: it must appear in none
START_TIMEOUT = 20.0


def make_certificate(folder):
    """A self-signed certificate for localhost and 127.0.0.1; returns (cert, key)."""
    cert = os.path.join(folder, "relay-cert.pem")
    key = os.path.join(folder, "relay-key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "2", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return cert, key


class SmtpRelay:
    def __init__(self, *, starttls=True, refuse=(), login=LOGIN, password=PASSWORD, hold=False,
                 hold_from=None, stall_quit=False, slow=0, close_at=None, close_after=None,
                 say_closing=False, go_down=False):
        self.tmp = tempfile.mkdtemp(prefix="rallyboard-relay-")
        self.starttls = starttls
        self.login = login
        self.password = password
        self.record_path = os.path.join(self.tmp, "records.jsonl")
        self.release_path = os.path.join(self.tmp, "release")
        self.ca_file = None
        self.refuse(refuse)
        self.port = None
        self.proc = None
        self._config = {
            "record": self.record_path, "refuse": os.path.join(self.tmp, "refuse"), "login": login,
            "password": password,
            "hold": self.release_path if hold or hold_from else None,
            "hold_from": hold_from or 1, "stall_quit": stall_quit, "slow": slow,
            "close_at": close_at, "close_after": close_after, "say_closing": say_closing,
            "go_down": go_down,
        }

    def start(self):
        if self.starttls:
            self.ca_file, key = make_certificate(self.tmp)
            self._config.update(cert=self.ca_file, key=key)
        config = os.path.join(self.tmp, "config.json")
        with open(config, "w") as f:
            json.dump(self._config, f)
        self.proc = subprocess.Popen([PYTHON, os.path.abspath(__file__), config],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL)
        self.stderr_lines = []
        ready = {}
        got_ready = threading.Event()

        def pump_stdout():
            for raw in self.proc.stdout:
                line = raw.decode().strip()
                if line.startswith("READY "):
                    ready["port"] = int(line.split()[1])
                    got_ready.set()

        def pump_stderr():
            for raw in self.proc.stderr:
                self.stderr_lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

        threading.Thread(target=pump_stdout, daemon=True).start()
        threading.Thread(target=pump_stderr, daemon=True).start()
        deadline = time.monotonic() + START_TIMEOUT
        while not got_ready.wait(0.05):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError(f"relay did not start: {self.stderr_lines}")
        self.port = ready["port"]
        return self

    def server_env(self, host=HOST, sender=None, password=None):
        """The mail settings that point the server at this relay."""
        env = {
            "SMTP_RELAY_HOST": host, "SMTP_PORT": str(self.port),
            "SMTP_SENDER_ADDRESS": sender or self.login, "SMTP_PASSWORD": password or self.password,
        }
        if self.ca_file:
            env["SMTP_CA_FILE"] = self.ca_file
        return env

    def records(self):
        if not os.path.exists(self.record_path):
            return []
        # The relay may be mid-line: only whole lines count.
        with open(self.record_path) as f:
            return [json.loads(line) for line in f
                    if line.endswith("\n") and line.strip()]

    def messages(self):
        """Accepted messages in arrival order: dicts with mail_from, rcpt_tos,
        data (the raw bytes as received), peer, tls, login."""
        out = []
        for r in self.records():
            if r["event"] == "message":
                r = dict(r, data=base64.b64decode(r["data"]))
                out.append(r)
        return out

    def received(self):
        """Everything clients sent, joined per connection: {peer: bytes}."""
        out = {}
        for r in self.records():
            if r["event"] == "received":
                peer = tuple(r["peer"])
                out[peer] = out.get(peer, b"") + base64.b64decode(r["data"])
        return out

    def wait_for(self, predicate, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.records()):
                return True
            time.sleep(0.02)
        return False

    def refuse(self, addresses):
        """From now on, answers 550 to these recipients (and accepts the rest)."""
        path = os.path.join(self.tmp, "refuse")
        with open(path + ".new", "w") as f:
            json.dump(sorted(addresses), f)
        os.replace(path + ".new", path)

    def release(self):
        """Lets held messages through (hold=True)."""
        with open(self.release_path, "w"):
            pass

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        if self.proc:
            self.proc.stdout.close()
            self.proc.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


# --- the relay process ---------------------------------------------------------

def serve(config_path):
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

    with open(config_path) as f:
        config = json.load(f)

    def refused():
        with open(config["refuse"]) as f:
            return set(json.load(f))
    record_fd = os.open(config["record"], os.O_WRONLY | os.O_APPEND | os.O_CREAT)

    def record(entry):
        # One write per line, so a reader never sees half of one.
        os.write(record_fd, (json.dumps(entry) + "\n").encode())

    def tls_of(server):
        return server._tls_protocol is not None

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == config["login"]
              and auth_data.password.decode() == config["password"])
        record({"event": "auth", "ok": ok, "mechanism": mechanism, "tls": tls_of(server),
                "peer": list(session.peer)})
        return AuthResult(success=ok, auth_data=auth_data if ok else None)

    listening = {}  # the server, once it listens: go_down closes it
    counts = {"data": 0}

    def drop(server, when, rcpt_tos):
        record({"event": "dropped", "when": when, "rcpt_tos": rcpt_tos,
                "peer": list(server.session.peer)})
        if config["go_down"]:
            listening["server"].close()
        if config["say_closing"]:
            server.transport.write(b"421 4.7.0 localhost Closing connection\r\n")
        server.transport.close()

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address in refused():
                record({"event": "refused", "rcpt": address, "peer": list(session.peer)})
                return "550 5.1.1 Mailbox unavailable"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            counts["data"] += 1
            if counts["data"] == config["close_at"]:
                drop(server, "before the answer", envelope.rcpt_tos)
                await asyncio.Event().wait()  # cancelled when the connection is lost
            if config["hold"] and counts["data"] >= config["hold_from"]:
                record({"event": "holding", "rcpt_tos": envelope.rcpt_tos})
                while not os.path.exists(config["hold"]):
                    await asyncio.sleep(0.02)
            if config.get("slow"):
                await asyncio.sleep(config["slow"])
            login = session.auth_data.login.decode() if session.authenticated else None
            record({"event": "message", "mail_from": envelope.mail_from,
                    "rcpt_tos": envelope.rcpt_tos, "peer": list(session.peer),
                    "tls": tls_of(server), "login": login,
                    "data": base64.b64encode(envelope.original_content).decode()})
            if counts["data"] == config["close_after"]:
                # After the answer: it is written before the loop runs callbacks.
                asyncio.get_running_loop().call_soon(drop, server, "after the answer",
                                                    envelope.rcpt_tos)
            return "250 Message accepted for delivery"

    tls_context = None
    if config.get("cert"):
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(config["cert"], config["key"])

    class RecordingSMTP(SMTP):
        def connection_made(self, transport):
            if not getattr(self, "_counted", False):  # STARTTLS calls it again
                self._counted = True
                record({"event": "connect", "peer": list(transport.get_extra_info("peername"))})
            super().connection_made(transport)

        async def smtp_QUIT(self, arg):
            if config["stall_quit"]:
                record({"event": "quit held", "peer": list(self.session.peer)})
                await asyncio.Event().wait()
            await super().smtp_QUIT(arg)

        def data_received(self, data):
            record({"event": "received", "tls": tls_of(self), "peer": list(self.session.peer),
                    "data": base64.b64encode(data).decode()})
            super().data_received(data)

    def factory():
        return RecordingSMTP(
            Handler(), hostname="localhost", tls_context=tls_context,
            require_starttls=tls_context is not None, authenticator=authenticator,
            auth_required=True, auth_require_tls=tls_context is not None, timeout=60)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(factory, host=HOST, port=0))
    listening["server"] = server
    port = server.sockets[0].getsockname()[1]
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    print(f"READY {port}", flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()
        os.close(record_fd)


def managed(options):
    relay = SmtpRelay(**options).start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    try:
        print(json.dumps({"env": relay.server_env(), "records": relay.record_path,
                          "release": relay.release_path}), flush=True)
        while not stop.wait(0.1) and relay.proc.poll() is None:
            pass
    finally:
        relay.stop()


if __name__ == "__main__":
    if sys.argv[1] == "--managed":
        managed(json.loads(sys.argv[2]) if len(sys.argv) > 2 else {})
    else:
        serve(sys.argv[1])
