"""A minimal MQTT 3.1.1 client for the end-to-end benchmarks: qos 0, a reader thread that
stamps every message with its arrival time."""

import socket
import struct
import threading
import time

USER, PASSWORD = "BasaltUser", "tolkvarine"


class Mqtt:
    """A minimal MQTT 3.1.1 client: qos 0 publish, one subscription, a reader thread."""

    def __init__(self, port, client_id):
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
                self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.send_lock = threading.Lock()
        self.lock = threading.Lock()
        self.cond = threading.Condition(self.lock)
        self.messages = []  # (topic, payload)
        self.arrivals = []  # arrival time of each message, same order
        self.alive = True
        payload = self._str(client_id) + self._str(USER) + self._str(PASSWORD)
        var = self._str("MQTT") + bytes([4, 0xC2]) + struct.pack(">H", 60)
        self._send(0x10, var + payload)
        kind, body = self._read_packet()
        if kind != 0x20 or body[1] != 0:
            raise RuntimeError("MQTT connection refused")
        self.sock.settimeout(None)
        threading.Thread(target=self._reader, daemon=True).start()
        threading.Thread(target=self._pinger, daemon=True).start()

    @staticmethod
    def _str(text):
        data = text.encode()
        return struct.pack(">H", len(data)) + data

    def _send(self, header, body):
        length, encoded = len(body), b""
        while True:
            digit, length = length % 128, length // 128
            encoded += bytes([digit | (0x80 if length else 0)])
            if not length:
                break
        with self.send_lock:
            self.sock.sendall(bytes([header]) + encoded + body)

    def _recv_exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("broker closed the connection")
            data += chunk
        return data

    def _read_packet(self):
        header = self._recv_exact(1)[0]
        length, shift = 0, 0
        while True:
            byte = self._recv_exact(1)[0]
            length |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                break
        return header & 0xF0, self._recv_exact(length)

    def _reader(self):
        try:
            while True:
                kind, body = self._read_packet()
                if kind == 0x30:
                    size = struct.unpack(">H", body[:2])[0]
                    topic = body[2 : 2 + size].decode()
                    rest = body[2 + size :]
                    with self.cond:
                        self.messages.append((topic, rest))
                        self.arrivals.append(time.monotonic())
                        self.cond.notify_all()
        except (OSError, ConnectionError):
            with self.cond:
                self.alive = False
                self.cond.notify_all()

    def _pinger(self):
        while self.alive:
            time.sleep(20)
            try:
                self._send(0xC0, b"")
            except OSError:
                return

    def subscribe(self, topic):
        # qos 0 subscription: every message arrives as qos 0, without a packet id.
        self._send(0x82, struct.pack(">H", 1) + self._str(topic) + bytes([0]))

    def publish(self, topic, payload):
        self._send(0x30, self._str(topic) + payload.encode())

    def wait_for(self, predicate, timeout):
        """The first message (topic, payload, arrival time) for which predicate((topic,
        payload)) holds, removed from the list; None after the timeout."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i, message in enumerate(self.messages):
                    if predicate(message):
                        arrival = self.arrivals[i]
                        del self.messages[i]
                        del self.arrivals[i]
                        return message[0], message[1], arrival
                left = deadline - time.monotonic()
                if left <= 0 or not self.alive:
                    return None
                self.cond.wait(left)

    def clear(self):
        with self.cond:
            self.messages = []
            self.arrivals = []

    def close(self):
        self.alive = False
        try:
            self._send(0xE0, b"")
            self.sock.close()
        except OSError:
            pass
