"""The C interface from Python through ctypes: a channel over a pair of
pipes created here, with a Python listener, exchanging messages with a C++
program (binding_peer), and the status codes and messages of failures.

    python3 test_channel.py LIBRARY PEER
"""
import ctypes
import os
import subprocess
import sys
import threading
import unittest

LIBRARY, PEER = sys.argv[1], sys.argv[2]

ORVANE_OK, ORVANE_E_INVALID_ARGUMENT, ORVANE_E_IO, ORVANE_E_NO_SERVER = 0, -1, -2, -10
ORVANE_PROTOCOL_DEFAULT = 0

lib = ctypes.CDLL(LIBRARY)
handle = ctypes.c_void_p
u64 = ctypes.c_uint64
LISTENER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, u64)

for name, restype, argtypes in [
    ("orvane_last_error_message", ctypes.c_char_p, []),
    ("orvane_version", ctypes.c_char_p, []),
    ("orvane_free", None, [ctypes.c_void_p]),
    ("orvane_generate_pipe_name", ctypes.c_int, [ctypes.POINTER(ctypes.c_void_p)]),
    ("orvane_input_create_file", ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(handle)]),
    ("orvane_input_create_pipe", ctypes.c_int, [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(handle)]),
    ("orvane_output_create_pipe", ctypes.c_int, [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(handle)]),
    ("orvane_input_release", None, [handle]),
    ("orvane_output_release", None, [handle]),
    ("orvane_channel_create", ctypes.c_int, [handle, handle, ctypes.c_int, ctypes.POINTER(handle)]),
    ("orvane_channel_write", ctypes.c_int, [handle, ctypes.c_char_p, u64, ctypes.POINTER(u64)]),
    ("orvane_channel_read", ctypes.c_int, [handle, ctypes.c_void_p, u64, ctypes.POINTER(u64)]),
    ("orvane_channel_set_listener", ctypes.c_int, [handle, LISTENER, ctypes.c_void_p]),
    ("orvane_channel_release", None, [handle]),
]:
    function = getattr(lib, name)
    function.restype, function.argtypes = restype, argtypes


def take_string(pointer):
    """A string the library handed out, released here."""
    try:
        return ctypes.string_at(pointer).decode()
    finally:
        lib.orvane_free(pointer)


def generate_pipe_name():
    pointer = ctypes.c_void_p()
    assert lib.orvane_generate_pipe_name(ctypes.byref(pointer)) == ORVANE_OK
    return take_string(pointer)


class ChannelWithCppPeer(unittest.TestCase):
    def test_messages_both_ways_with_a_listener(self):
        name = generate_pipe_name()
        reader, writer = handle(), handle()
        self.assertEqual(lib.orvane_input_create_pipe((name + ".in").encode(), 1, ORVANE_PROTOCOL_DEFAULT,
                                                      ctypes.byref(reader)), ORVANE_OK)
        self.assertEqual(lib.orvane_output_create_pipe((name + ".out").encode(), 1, ORVANE_PROTOCOL_DEFAULT,
                                                       ctypes.byref(writer)), ORVANE_OK)
        peer = subprocess.Popen([PEER, name])
        channel = handle()
        self.assertEqual(lib.orvane_channel_create(reader, writer, 1, ctypes.byref(channel)), ORVANE_OK)
        lib.orvane_input_release(reader)
        lib.orvane_output_release(writer)

        heard = []
        # Runs on the channel's reader thread; it only takes note.
        listener = LISTENER(lambda user, size: heard.append(size))
        self.assertEqual(lib.orvane_channel_set_listener(channel, listener, None), ORVANE_OK)

        messages = [b"hello from Python", bytes(range(256)) * 20, b"\0" + b"x" * 70000]
        buffer = ctypes.create_string_buffer(1 << 20)
        count = u64()
        for message in messages:
            self.assertEqual(lib.orvane_channel_write(channel, message, len(message), ctypes.byref(count)), ORVANE_OK)
            self.assertEqual(count.value, len(message))
            self.assertEqual(lib.orvane_channel_read(channel, buffer, len(buffer), ctypes.byref(count)), ORVANE_OK)
            self.assertEqual(buffer.raw[:count.value], message[::-1])
        self.assertEqual(lib.orvane_channel_write(channel, None, 0, ctypes.byref(count)), ORVANE_OK)
        self.assertEqual(lib.orvane_channel_read(channel, buffer, len(buffer), ctypes.byref(count)), ORVANE_OK)
        self.assertEqual(count.value, 0)
        self.assertEqual(lib.orvane_channel_set_listener(channel, LISTENER(), None), ORVANE_OK)
        self.assertEqual(heard, [len(message) for message in messages])
        self.assertEqual(peer.wait(timeout=30), 0)
        lib.orvane_channel_release(channel)


class Errors(unittest.TestCase):
    def test_missing_file_names_it(self):
        path = os.path.join(os.path.dirname(os.path.abspath(LIBRARY)), "no-such-file.bin")
        stream = handle(1)
        self.assertEqual(lib.orvane_input_create_file(path.encode(), ctypes.byref(stream)), ORVANE_E_IO)
        self.assertIsNone(stream.value)
        message = lib.orvane_last_error_message().decode()
        self.assertIn("Can not open file for reading", message)
        self.assertIn(path, message)

    def test_missing_pipe_and_null_argument(self):
        name = generate_pipe_name()
        stream = handle()
        self.assertEqual(lib.orvane_input_create_pipe(name.encode(), 0, ORVANE_PROTOCOL_DEFAULT,
                                                      ctypes.byref(stream)), ORVANE_E_NO_SERVER)
        self.assertIn(name, lib.orvane_last_error_message().decode())
        self.assertEqual(lib.orvane_last_error_code(), 2)
        self.assertEqual(lib.orvane_input_create_pipe(None, 0, 0, ctypes.byref(stream)), ORVANE_E_INVALID_ARGUMENT)

    def test_version(self):
        self.assertRegex(lib.orvane_version().decode(), r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    # A hang fails the run instead of stalling it.
    watchdog = threading.Timer(90, lambda: (print("python: watchdog fired", flush=True), os._exit(3)))
    watchdog.daemon = True
    watchdog.start()
    result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print(f"python: {result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed or not result.testsRun else 0)
