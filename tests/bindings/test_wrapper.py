"""The Python module (bindings/python/orvaneio.py) over the C interface: a
channel with the C++ peer, the exceptions of failing calls, handles as
context managers, child processes, a pipe acceptor, wait handles, and the
library's log lines through a callback.

    python3 test_wrapper.py MODULE_DIR LIBRARY PEER HEADER
"""
import os
import re
import select
import subprocess
import sys
import tempfile
import threading
import time
import unittest

MODULE_DIR, LIBRARY, PEER, HEADER = sys.argv[1:5]
os.environ["ORVANEIO_LIBRARY"] = LIBRARY
sys.path.insert(0, MODULE_DIR)
import orvaneio  # noqa: E402


class Declarations(unittest.TestCase):
    def test_every_function_of_the_header_has_its_types(self):
        with open(HEADER) as header:
            declared = set(re.findall(r"ORVANEIO_API[^;(]*?\b(orvane_\w+)\s*\(", header.read()))
        self.assertGreater(len(declared), 40)
        self.assertEqual(declared - set(orvaneio._FUNCTIONS), set())
        self.assertEqual(set(orvaneio._FUNCTIONS) - declared, set())


class ChannelWithCppPeer(unittest.TestCase):
    def test_messages_both_ways_with_a_listener(self):
        name = orvaneio.generate_pipe_name()
        with orvaneio.Input.pipe(name + ".in", server=True) as reader, \
                orvaneio.Output.pipe(name + ".out", server=True) as writer:
            peer = subprocess.Popen([PEER, name])
            channel = orvaneio.Channel(reader, writer)
        heard = []
        with channel:
            channel.set_listener(heard.append)
            messages = [b"from the module", bytes(range(256)) * 30, b"\0" * 70000]
            for message in messages:
                self.assertEqual(channel.write(message), len(message))
                self.assertEqual(channel.read(), message[::-1])
            channel.write(b"")
            self.assertEqual(channel.read(), b"")
            channel.set_listener(None)
        self.assertEqual(heard, [len(message) for message in messages])
        self.assertEqual(peer.wait(timeout=30), 0)


class Handles(unittest.TestCase):
    def test_streams_and_bits_round_trip(self):
        with orvaneio.Output.string() as sink:
            with orvaneio.BitWriter(sink) as bits:
                bits.write_bits(0b101, 3)
                bits.write_data(b"\xff")
                bits.flush()
            self.assertEqual(sink.getvalue(), b"\xbf\xe0")
            with orvaneio.Input.memory(sink.getvalue()) as source, orvaneio.BitReader(source) as bits:
                self.assertEqual((bits.read(3), bits.read(8), bits.bits_left), (0b101, 0xff, 5))
        source = orvaneio.Input.string(b"abcdef")
        with source:
            source.position = 4
            self.assertEqual((source.read(10), source.read(10), source.size), (b"ef", b"", 6))
        with self.assertRaisesRegex(ValueError, "Input is closed"):
            source.read(1)
        source.close()

    def test_failures_raise_the_status_and_message(self):
        path = os.path.join(os.path.dirname(os.path.abspath(LIBRARY)), "no-such-file.bin")
        with self.assertRaises(orvaneio.StreamError) as raised:
            orvaneio.Input.file(path)
        self.assertEqual(raised.exception.status, -2)
        self.assertIn("Can not open file for reading", raised.exception.message)
        self.assertIn(path, str(raised.exception))
        cases = [
            (orvaneio.InvalidArgumentError, lambda: orvaneio.BitReader(orvaneio.Input.string(b"x")).read(65)),
            (orvaneio.UnsupportedError, lambda: orvaneio.Output.null().getvalue()),
            (orvaneio.NoServerError, lambda: orvaneio.Input.pipe(orvaneio.generate_pipe_name(), server=False)),
            (orvaneio.BadNameError, lambda: orvaneio.Output.pipe("not a pipe name", server=True)),
            (orvaneio.InvalidArgumentError, lambda: orvaneio.get_pipe_path("not a pipe name")),
            (orvaneio.InvalidArgumentError, lambda: orvaneio.set_log_level(5)),
        ]
        orvaneio.set_log_level(orvaneio.LOG_OFF)
        try:
            for error, call in cases:
                with self.subTest(error=error.__name__), self.assertRaises(error) as raised:
                    call()
                self.assertIsInstance(raised.exception, orvaneio.OrvaneError)
                self.assertTrue(raised.exception.message)
        finally:
            orvaneio.set_log_level(orvaneio.LOG_INFO)

    def test_a_pipe_that_cannot_be_opened_says_why(self):
        name = orvaneio.generate_pipe_name()
        orvaneio.set_log_level(orvaneio.LOG_OFF)
        try:
            with self.assertRaises(orvaneio.StreamError) as raised:
                orvaneio.Input.pipe(name, server=False)
            self.assertIsInstance(raised.exception, orvaneio.NoServerError)
            self.assertEqual((raised.exception.status, raised.exception.code), (-10, 2))
            self.assertIn("ERROR_FILE_NOT_FOUND", raised.exception.message)
            with orvaneio.Input.pipe(name, server=True), orvaneio.Output.pipe(name, server=False):
                with self.assertRaises(orvaneio.PipeBusyError) as raised:
                    orvaneio.Output.pipe(name, server=False)
                self.assertEqual(raised.exception.code, 231)
        finally:
            orvaneio.set_log_level(orvaneio.LOG_INFO)

    def test_a_name_beyond_ascii_goes_as_utf8(self):
        name = orvaneio.generate_pipe_name() + "-\u00e9t\u00e9-\u65e5\u672c"
        with orvaneio.Input.pipe(name, server=True) as source:
            # The same name as the bytes a str is sent as.
            with orvaneio.Output.pipe(name.encode("utf-8"), server=False) as sink:
                self.assertEqual(sink.write("\u00e9t\u00e9".encode("utf-8")), 5)
                self.assertEqual(source.read(5), "\u00e9t\u00e9".encode("utf-8"))
        self.assertEqual(orvaneio.get_pipe_path(name), orvaneio.get_pipe_path(name.encode("utf-8")))
        orvaneio.set_log_level(orvaneio.LOG_OFF)
        try:
            with self.assertRaises(orvaneio.BadNameError) as raised:
                orvaneio.Output.pipe(orvaneio.generate_pipe_name().encode() + b"-caf\xe9", server=True)
            self.assertEqual(raised.exception.code, 123)
        finally:
            orvaneio.set_log_level(orvaneio.LOG_INFO)

    def test_a_broken_pipe_reports_the_count(self):
        name = orvaneio.generate_pipe_name()
        with orvaneio.Output.pipe(name, server=True) as sink:
            with orvaneio.Input.pipe(name, server=False) as source:
                self.assertEqual(sink.write(b"abc"), 3)
                self.assertEqual(source.read(3), b"abc")
            orvaneio.set_log_level(orvaneio.LOG_OFF)
            try:
                with self.assertRaises(orvaneio.PipeBrokenError) as raised:
                    for _ in range(100):
                        sink.write(b"x" * 65536)
            finally:
                orvaneio.set_log_level(orvaneio.LOG_INFO)
            self.assertIsNotNone(raised.exception.count)

    def test_a_time_out_is_its_own_error_and_leaves_the_pipe_usable(self):
        name = orvaneio.generate_pipe_name()
        with self.assertRaises(orvaneio.TimedOutError):
            orvaneio.Input.pipe(name, server=False, wait_ms=50)
        with orvaneio.Output.pipe(name, server=True) as sink:
            with orvaneio.Input.pipe(name, server=False, wait_ms=10000) as source:
                source.set_timeout(50)
                self.assertEqual(sink.write(b"ab"), 2)
                with self.assertRaises(orvaneio.TimedOutError) as raised:
                    source.read(3)
                self.assertEqual(raised.exception.count, 2)
                self.assertEqual(sink.write(b"c"), 1)
                self.assertEqual(source.read(1), b"c")


class RawCalls(unittest.TestCase):
    """The newer C calls through the module's declarations alone: a wrong
    argument type there shows as a crash or a garbled value here."""

    def test_a_child_with_its_output_piped_and_a_wrapped_descriptor(self):
        lib, ct = orvaneio._lib, orvaneio.ctypes
        out = orvaneio.ChildStream(kind=1)  # ORVANE_CHILD_PIPE
        arguments = (ct.c_char_p * 3)(b"-c", b"printf 'from the child'; exit 7", None)
        process = ct.c_void_p()
        orvaneio._check(lib.orvane_process_start(b"/bin/sh", arguments, None, None, None, ct.byref(out), None,
                                                 ct.byref(process)))
        try:
            output = ct.c_void_p()
            orvaneio._check(lib.orvane_process_stdout(process, ct.byref(output)))
            buffer, count, got = ct.create_string_buffer(64), ct.c_uint64(), b""
            while lib.orvane_input_read(output, buffer, 64, ct.byref(count)) == 0 and count.value:
                got += buffer.raw[:count.value]
            lib.orvane_input_release(output)
            self.assertEqual(got, b"from the child")
            code = ct.c_int(-1)
            orvaneio._check(lib.orvane_process_wait(process, 10000, ct.byref(code)))
            self.assertEqual(code.value, 7)
        finally:
            lib.orvane_process_release(process)

        reader, writer = os.pipe()
        wrapped = ct.c_void_p()
        orvaneio._check(lib.orvane_input_create_native(reader, 1, 1, ct.byref(wrapped)))  # taken, Raw
        try:
            native = orvaneio._native()
            orvaneio._check(lib.orvane_input_get_native(wrapped, ct.byref(native)))
            self.assertNotEqual(native.value, -1)
            count = ct.c_uint64()
            self.assertEqual(lib.orvane_input_try_read(wrapped, buffer, 64, ct.byref(count)), -15)
            os.write(writer, b"xyz")
            os.close(writer)
            got = b""
            while lib.orvane_input_read(wrapped, buffer, 64, ct.byref(count)) == 0 and count.value:
                got += buffer.raw[:count.value]
            self.assertEqual(got, b"xyz")
        finally:
            lib.orvane_input_release(wrapped)


def read_to_end(source):
    """A pipe's bytes up to its end (where a read past it is refused)."""
    got = b""
    while True:
        try:
            chunk = quietly(lambda: source.read(1))
        except orvaneio.ClosedError:
            return got
        if not chunk:
            return got
        got += chunk


def quietly(call):
    orvaneio.set_log_level(orvaneio.LOG_OFF)
    try:
        return call()
    finally:
        orvaneio.set_log_level(orvaneio.LOG_INFO)


class Processes(unittest.TestCase):
    def test_a_child_echoes_its_input_in_its_folder_and_environment_and_exits_with_its_code(self):
        script = 'printf "%s|%s|" "$GREETING" "$(pwd)"; cat; printf oops >&2; exit 3'
        with tempfile.TemporaryDirectory() as folder:
            folder = os.path.realpath(folder)
            with orvaneio.Process("/bin/sh", ["-c", script], {"GREETING": "hi", "PATH": "/usr/bin:/bin"}, folder,
                                  stdin=orvaneio.CHILD_PIPE, stdout=orvaneio.CHILD_PIPE,
                                  stderr=orvaneio.CHILD_PIPE) as child:
                self.assertGreater(child.pid, 0)
                child.stdout.set_timeout(10000)
                self.assertEqual(child.stdin.write(b"ping\0pong"), 9)
                child.close_stdin()
                self.assertIsNone(child.stdin)
                self.assertEqual(read_to_end(child.stdout), b"hi|" + folder.encode() + b"|ping\0pong")
                self.assertEqual(read_to_end(child.stderr), b"oops")
                self.assertEqual(child.wait(10000), 3)
                self.assertEqual(child.exit_code, 3)
            self.assertIsNone(child.stdout)
            with self.assertRaisesRegex(ValueError, "Process is closed"):
                child.kill()

    def test_streams_to_files_null_a_descriptor_and_the_library_s_own(self):
        with tempfile.TemporaryDirectory() as folder:
            source, sink = os.path.join(folder, "in.txt"), os.path.join(folder, "out.txt")
            with open(source, "wb") as file:
                file.write(b"from a file")
            cat = ["/bin/cat"]
            # Where the shell's own output goes, written to the sink.
            where = ["/bin/sh", "-c", 'p=$(readlink /proc/$$/fd/1); echo "$p" >"$0"', sink]
            cases = [
                ("paths", cat, lambda: {"stdin": source, "stdout": sink}, b"from a file", 0),
                ("null", where, lambda: {"stdout": orvaneio.CHILD_NULL}, b"/dev/null\n", 0),
                # cat fails on an input that is not there.
                ("closed", cat, lambda: {"stdin": orvaneio.CHILD_CLOSED, "stdout": sink, "stderr": orvaneio.CHILD_NULL},
                 b"", 1),
                ("descriptor", cat, lambda: {"stdin": orvaneio.Process.native(os.open(source, os.O_RDONLY)),
                                             "stdout": sink}, b"from a file", 0),
                ("stream", cat, lambda: {"stdin": source, "stdout": orvaneio.Output.file(sink)}, b"from a file", 0),
            ]
            for name, command, streams, written, code in cases:
                with self.subTest(streams=name):
                    streams = streams()
                    with orvaneio.Process(command[0], command[1:], **streams) as child:
                        self.assertEqual((child.stdin, child.stdout, child.stderr), (None, None, None))
                        self.assertEqual(child.wait(10000), code)
                    for stream in streams.values():
                        if isinstance(stream, orvaneio.Process.native):
                            os.close(stream.handle)
                        elif isinstance(stream, orvaneio.Output):
                            stream.close()
                    with open(sink, "rb") as file:
                        self.assertEqual(file.read(), written)
                    os.remove(sink)

    def test_what_cannot_be_started_raises_and_starts_nothing(self):
        here = os.path.dirname(os.path.abspath(LIBRARY))
        cases = [
            ({"program": os.path.join(here, "no-such-program")}, orvaneio.StreamError, 2),
            ({"program": "/bin/true", "folder": os.path.join(here, "no-such-folder")}, orvaneio.StreamError, 2),
            ({"program": "/bin/true", "stdin": os.path.join(here, "no-such-file")}, orvaneio.StreamError, 2),
            ({"program": "/bin/true", "stdout": 99}, orvaneio.InvalidArgumentError, None),
        ]
        for arguments, error, code in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaises(error) as raised:
                    quietly(lambda: orvaneio.Process(**arguments))
                self.assertTrue(raised.exception.message)
                if code is not None:
                    self.assertEqual(raised.exception.code, code)

    def test_a_wait_with_a_time_out_leaves_a_running_child_to_its_end(self):
        cases = [("kill", lambda child: child.kill(), 128 + 9), ("signal", lambda child: child.signal(15), 128 + 15)]
        for name, end, code in cases:
            with self.subTest(end=name), orvaneio.Process("/bin/sleep", ["30"]) as child:
                self.assertIsNone(child.wait(50))
                self.assertIsNone(child.exit_code)
                end(child)
                self.assertEqual(child.wait(10000), code)
                self.assertEqual(child.exit_code, code)
                with self.assertRaises(orvaneio.UnavailableError):
                    quietly(lambda: child.signal(15))


class Acceptor(unittest.TestCase):
    def test_two_clients_each_exchange_with_their_own_pipe(self):
        name = orvaneio.generate_pipe_name()
        with orvaneio.PipeAcceptor(name, backlog=4) as acceptor:
            self.assertIsNone(acceptor.try_accept())
            with self.assertRaises(orvaneio.TimedOutError):
                acceptor.accept(timeout_ms=50)
            clients = [orvaneio.duplex_pipe(name, server=False, wait_ms=10000) for _ in range(2)]
            readable, _, _ = select.select([acceptor.wait_handle()], [], [], 10)
            self.assertTrue(readable)
            served = [acceptor.try_accept() or acceptor.accept(timeout_ms=10000), acceptor.accept(timeout_ms=10000)]
            try:
                for number, (_, client_output) in enumerate(clients):
                    client_output.write(b"client %d" % number)
                # Each accepted pipe answers its own client, whichever came first.
                for server_input, server_output in served:
                    server_output.write(server_input.read(8)[::-1])
                for number, (client_input, _) in enumerate(clients):
                    self.assertEqual(client_input.read(8), (b"client %d" % number)[::-1])
            finally:
                for pair in clients + served:
                    for handle in pair:
                        handle.close()

    def test_cancel_ends_an_accept_that_waits_on_another_thread(self):
        acceptor = orvaneio.PipeAcceptor(orvaneio.generate_pipe_name())
        outcome = []

        def accept():
            try:
                acceptor.accept(timeout_ms=30000)
                outcome.append("accepted")
            except orvaneio.OrvaneError as error:
                outcome.append(type(error))

        waiting = threading.Thread(target=accept)
        waiting.start()
        time.sleep(0.1)
        acceptor.cancel()
        waiting.join(10)
        self.assertFalse(waiting.is_alive())
        # Only once the accept has ended: never released under it.
        acceptor.close()
        self.assertEqual(outcome, [orvaneio.CancelledError])


def pipe_input_pair(test):
    """A pipe's client input and the write that feeds it."""
    name = orvaneio.generate_pipe_name()
    sink = orvaneio.Output.pipe(name, server=True)
    source = orvaneio.Input.pipe(name, server=False)
    test.addCleanup(sink.close)
    test.addCleanup(source.close)
    return source, sink.write


def channel_pair(test):
    """A channel and the write of its peer's channel."""
    name = orvaneio.generate_pipe_name()
    with orvaneio.Input.pipe(name + ".a", server=True) as a_in, orvaneio.Output.pipe(name + ".b", server=True) as a_out, \
            orvaneio.Output.pipe(name + ".a", server=False) as b_out, \
            orvaneio.Input.pipe(name + ".b", server=False) as b_in:
        watched, peer = orvaneio.Channel(a_in, a_out), orvaneio.Channel(b_in, b_out)
    test.addCleanup(peer.close)
    test.addCleanup(watched.close)
    return watched, peer.write


class WaitHandles(unittest.TestCase):
    def test_a_wait_handle_polls_readable_when_data_comes(self):
        for name, make in [("pipe input", pipe_input_pair), ("channel", channel_pair)]:
            with self.subTest(object=name):
                watched, send = make(self)
                handle = watched.wait_handle()
                self.assertEqual(watched.wait_handle(), handle)
                self.assertIsNone(watched.try_read(64))
                send(b"hello")
                poller = select.poll()
                poller.register(handle, select.POLLIN)
                self.assertTrue(poller.poll(10000))
                got = watched.try_read(64)
                deadline = time.monotonic() + 10
                while got is None and time.monotonic() < deadline:
                    poller.poll(100)
                    got = watched.try_read(64)
                self.assertEqual(got, b"hello")
                self.assertIsNone(watched.try_read(64))

    def test_a_channel_s_handle_is_clear_until_a_message_and_after_its_end(self):
        watched, send = channel_pair(self)
        handle = watched.wait_handle()
        self.assertEqual(select.select([handle], [], [], 0.05)[0], [])
        send(b"message")
        self.assertEqual(select.select([handle], [], [], 10)[0], [handle])
        self.assertEqual(watched.try_read(64), b"message")
        self.assertEqual(select.select([handle], [], [], 0.05)[0], [])
        send(b"")
        self.assertEqual(select.select([handle], [], [], 10)[0], [handle])
        self.assertEqual((watched.try_read(64), watched.try_read(64)), (b"", b""))

    def test_objects_without_a_wait_handle_say_so(self):
        with orvaneio.Input.string(b"abc") as source:
            for call in (source.wait_handle, lambda: source.try_read(3)):
                with self.assertRaises(orvaneio.UnsupportedError):
                    quietly(call)


# The log set-up is per process: each case runs in a fresh interpreter and
# reports on standard output what its callback got.
LOG_CHILD = r"""
import os, sys
sys.path.insert(0, sys.argv[1])
import orvaneio
lines = []
mode = sys.argv[2]
if mode == "callback":
    orvaneio.set_log_callback(lambda level, file, line, text: lines.append((level, file, text)))
elif mode == "off":
    orvaneio.set_log_level(orvaneio.LOG_OFF)
elif mode == "callback-then-none":
    orvaneio.set_log_callback(lines.append)
    orvaneio.set_log_callback(None)
name = orvaneio.generate_pipe_name()
try:
    orvaneio.Input.pipe(name, server=False)
except orvaneio.StreamError:
    pass
print(repr([(level, file, text.replace(name, "NAME")) for level, file, text in lines]))
"""


class Logging(unittest.TestCase):
    def run_child(self, mode, **environment):
        child = subprocess.run([sys.executable, "-c", LOG_CHILD, MODULE_DIR, mode], capture_output=True,
                               text=True, timeout=60, env=dict(os.environ, **environment))
        self.assertEqual(child.returncode, 0, child.stderr)
        return eval(child.stdout), child.stderr

    def test_lines_reach_the_callback_and_not_standard_error(self):
        lines, stderr = self.run_child("callback")
        self.assertEqual(lines, [(orvaneio.LOG_ERROR, "DataInputPipe.cpp", "Error 2 while opening the pipe NAME.")])
        self.assertEqual(stderr, "")

    def test_standard_error_without_a_callback(self):
        cases = [
            # glog's own notice when nothing set it up.
            ("none", {}, True),
            # Set up by the library: the same line, without the notice.
            ("callback-then-none", {}, False),
        ]
        for mode, environment, notice in cases:
            with self.subTest(mode=mode):
                lines, stderr = self.run_child(mode, **environment)
                self.assertEqual(lines, [])
                self.assertRegex(stderr, r"E\d{8} .*DataInputPipe\.cpp:\d+\] Error 2 while opening the pipe ")
                self.assertEqual("Logging before InitGoogleLogging()" in stderr, notice)

    def test_level_off_and_glog_environment_silence_the_library(self):
        for mode, environment in [("off", {}), ("none", {"GLOG_minloglevel": "4"}),
                                  ("callback", {"GLOG_minloglevel": "3"})]:
            with self.subTest(mode=mode, environment=environment):
                lines, stderr = self.run_child(mode, **environment)
                self.assertEqual((lines, stderr), ([], ""))


if __name__ == "__main__":
    # A hang fails the run instead of stalling it.
    watchdog = threading.Timer(120, lambda: (print("python: watchdog fired", flush=True), os._exit(3)))
    watchdog.daemon = True
    watchdog.start()
    result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print(f"python module: {result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed or not result.testsRun else 0)
