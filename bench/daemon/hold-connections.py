#!/usr/bin/env python3
"""Holds idle and abusive connections open against an HTTP server on 127.0.0.1, for a bounded time.

  hold-connections.py <port> [--idle N] [--silent N] [--slow N] [--handshaking N --tls-port P]
                      [--per-address N] [--seconds S]

idle:   keep-alive connections that made one GET /info/status, read the answer and stay quiet;
silent: connections that never send a byte;
slow:   connections that send one byte of a request header every second and never finish it;
handshaking: connections to the TLS port that send the start of a ClientHello and stall there.
Silent, slow and handshaking connections that the server closes (its deadlines) are opened again, as an
attacker would, so that the counts hold for the whole run. Each kind comes from source
addresses of its own in 127.0.0.0/8, at most --per-address connections each, so that a per-peer
cap of the server does not refuse them. Prints "ready idle=N silent=N slow=N handshaking=N" once all are open,
then holds them until --seconds have passed, and prints "done reopened=N". Sends traffic only to
127.0.0.1.
"""
import argparse
import resource
import socket
import time

parser = argparse.ArgumentParser()
parser.add_argument("port", type=int)
parser.add_argument("--idle", type=int, default=0)
parser.add_argument("--silent", type=int, default=0)
parser.add_argument("--slow", type=int, default=0)
parser.add_argument("--handshaking", type=int, default=0)
parser.add_argument("--tls-port", type=int, default=0)
parser.add_argument("--per-address", type=int, default=50)
parser.add_argument("--seconds", type=float, default=60)
args = parser.parse_args()

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

next_address = 0


def take_addresses(count):
    """Source addresses 127.10+.x.y, one per --per-address connections."""
    global next_address
    addresses = []
    while count > 0:
        n = next_address
        next_address += 1
        addresses += [f"127.{10 + n // 62500}.{n // 250 % 250}.{1 + n % 250}"] * min(count, args.per_address)
        count -= args.per_address
    return addresses


# A TLS record header announcing a 512-byte handshake record, and the ClientHello's first
# bytes: the server has taken the connection into its handshake and waits for the rest.
CLIENT_HELLO_START = bytes([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03]) + b"\x00" * 32


def connect(source, kind=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.connect(("127.0.0.1", args.tls_port if kind == "handshaking" else args.port))
    if kind == "handshaking":
        s.sendall(CLIENT_HELLO_START)
    s.setblocking(False)
    return s


def closed(s):
    try:
        return s.recv(4096) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


request = b"GET /info/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
idle = []
for source in take_addresses(args.idle):
    s = connect(source)
    s.setblocking(True)
    s.sendall(request)
    idle.append(s)
for s in idle:
    s.settimeout(20)
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = s.recv(4096)
        if not chunk:
            break
        answer += chunk
    s.setblocking(False)

held = {"silent": [], "slow": [], "handshaking": []}
sources = {kind: take_addresses(getattr(args, kind)) for kind in held}
for kind in held:
    held[kind] = [connect(source, kind) for source in sources[kind]]
print(f"ready idle={len(idle)} silent={len(held['silent'])} slow={len(held['slow'])} "
      f"handshaking={len(held['handshaking'])}", flush=True)

slow_header = b"GET /info/status HTTP/1.1\r\nX-Slow: " + b"a" * 100000
positions = [0] * len(held["slow"])  # how far each slow connection has sent its header
reopened = 0
deadline = time.monotonic() + args.seconds
while time.monotonic() < deadline:
    time.sleep(1.0)
    for kind, connections in held.items():
        for index, s in enumerate(connections):
            if closed(s):
                s.close()
                connections[index] = connect(sources[kind][index], kind)
                reopened += 1
                if kind == "slow":
                    positions[index] = 0
    for index, s in enumerate(held["slow"]):
        try:
            s.send(slow_header[positions[index]:positions[index] + 1])
            positions[index] += 1
        except OSError:
            pass
print(f"done reopened={reopened}", flush=True)
