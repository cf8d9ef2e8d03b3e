"""The processes of the end-to-end benchmarks: a local mosquitto, a virtual printer of any model
and the daemon on it, a TCP client for the daemon's command port and a bare TCP echo server."""

import os
import signal
import socket
import subprocess
import threading
import time

from mqtt import PASSWORD, USER


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_ticks(pid):
    """User plus system time of the process, in clock ticks (/proc/<pid>/stat fields 14, 15)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu_ns(pid):
    """CPU time of the process's threads in nanoseconds (/proc/<pid>/task/*/schedstat, first
    field): finer than the clock ticks of cpu_ticks, but without threads that have ended, so
    for windows in which the threads stay (an idle daemon)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # the thread ended meanwhile
    return total


def wakeups(pid):
    """Context switches of the process's threads so far (voluntary and not, summed over
    /proc/<pid>/task/*/status): about one per wake-up of an idle thread."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:",
                                        "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            pass  # the thread ended meanwhile
    return total


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(what + " did not happen in time")
        time.sleep(0.02)


class Processes:
    """Started processes, stopped in reverse order with SIGTERM (then SIGKILL)."""

    def __init__(self):
        self.procs = []

    def start(self, args, **kwargs):
        proc = subprocess.Popen(args, **kwargs)
        self.procs.append(proc)
        return proc

    def stop(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def stop_all(self):
        for proc in reversed(self.procs):
            self.stop(proc)


def start_broker(procs, work):
    """mosquitto on a free port of 127.0.0.1 that accepts the daemon's user; (process, port)."""
    port = free_port()
    passwd = os.path.join(work, "passwd")
    subprocess.run(["mosquitto_passwd", "-b", "-c", passwd, USER, PASSWORD], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\npassword_file {passwd}\n"
                "persistence false\nmax_queued_messages 100000\nset_tcp_nodelay true\n")
    proc = procs.start(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    wait_until(lambda: _connectable(port), 10, "the broker start")
    return proc, port


def _connectable(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class Printer:
    """The virtual printer tool (`model`, a --model of voltrin-vprinter); its output lines are
    kept with their arrival times."""

    def __init__(self, procs, build, work, name, model="tl60", baud=0, trace=False):
        self.model = model
        self.link = os.path.join(work, name)
        self.control = self.link + ".ctl"
        args = [os.path.join(build, "voltrin-vprinter"), "--model", model, "--link", self.link,
                "--control", self.control, "--out", os.path.join(work, name + "-tickets")]
        if baud:
            args += ["--baud", str(baud)]
        if trace:
            args.append("--trace")
        os.makedirs(os.path.join(work, name + "-tickets"), exist_ok=True)
        self.proc = procs.start(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lock = threading.Condition()
        self.lines = []  # (arrival time, line)
        threading.Thread(target=self._reader, daemon=True).start()
        wait_until(lambda: os.path.exists(self.link) and os.path.exists(self.control), 10,
                   "the virtual printer start")
        self.ctl = open(self.control, "w")

    def _reader(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.lock.notify_all()

    def command(self, text):
        """Writes one control command; the time it was written."""
        self.ctl.write(text + "\n")
        self.ctl.flush()
        return time.monotonic()

    def wait_line(self, predicate, since, timeout):
        """The first (time, line) after `since` for which predicate(line) holds, or None."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for stamp, line in self.lines:
                    if stamp >= since and predicate(line):
                        return stamp, line
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def count(self, predicate):
        with self.lock:
            return sum(1 for _, line in self.lines if predicate(line))


def start_daemon(procs, build, work, name, printer, mqtt_port, status_period=500):
    """The daemon on the printer (as its model) with its own configuration file, run as a user
    runs it (no -e, default verbosity); (process, tcp port)."""
    tcp_port = free_port()
    config = os.path.join(work, name + ".json")
    with open(config, "w") as f:
        f.write('{"mqtt":{"url":"127.0.0.1:%d"},"tcp":{"port":%d},"statusPeriod":%d}'
                % (mqtt_port, tcp_port, status_period))
    proc = procs.start(
        [os.path.join(build, "voltrin"), "-d", printer.link, "-m", printer.model, "-f", config,
         "-p", str(tcp_port)], stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(work, name + ".log"), "w"))
    return proc, tcp_port


class LineClient:
    """A TCP client that sends lines and reads reply lines (the daemon's port or the echo)."""

    def __init__(self, port, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.rstrip(b"\r").decode(errors="replace")

    def read_until_ok(self):
        """Reads lines up to an "OK" line; raises on an "ERROR" line."""
        while True:
            line = self.read_line()
            if line == "OK":
                return
            if line.startswith("ERROR"):
                raise RuntimeError("daemon answered: " + line)

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        self.sock.close()


class EchoServer:
    """A bare loopback TCP echo: every byte received is sent back at once."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._echo, args=(conn,), daemon=True).start()

    @staticmethod
    def _echo(conn):
        with conn:
            while True:
                try:
                    data = conn.recv(65536)
                    if not data:
                        return
                    conn.sendall(data)
                except OSError:
                    return

    def close(self):
        self.listener.close()


if __name__ == "__main__":
    # Run as a process of its own ("python3 rig.py echo"), so that the echo does not share an
    # interpreter lock with the client that measures it: prints the port, serves until killed.
    import sys

    if sys.argv[1:] == ["echo"]:
        server = EchoServer()
        print(server.port, flush=True)
        signal.sigwait([signal.SIGTERM, signal.SIGINT])
