"""The Python module (bindings/python/orvaneio.py) over the C interface: a
channel with the C++ peer, the exceptions of failing calls, handles as
context managers, and the library's log lines through a callback.

    python3 test_wrapper.py MODULE_DIR LIBRARY PEER HEADER
"""
import os
import re
import subprocess
import sys
import threading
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
