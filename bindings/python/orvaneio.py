"""OrvaneIO from Python: streams, bit fields, pipes and the message channel
of the library's C interface (OrvaneIO/orvane.h), through ctypes.

    import orvaneio
    with orvaneio.Output.string() as out:
        out.write(b"hello")
        print(out.getvalue())

Every handle is a context manager and has close(); a failing call raises
an OrvaneError subclass named after its status, carrying the status, the
library's message, the system's error code and, for a transfer that ended
early, the count moved. A pipe that cannot be opened raises a StreamError
that says why: NoServerError and PipeBusyError (worth a retry),
AccessDeniedError and BadNameError (not).

Paths and pipe names are str, sent as UTF-8, or bytes, sent as they are:
the library takes UTF-8, and a pipe name's bytes that are not UTF-8 raise
BadNameError. On Windows a pipe name reaches the system's wide calls, so it
meets a .NET or Qt peer that uses the same characters.

The library is loaded from ORVANEIO_LIBRARY when that is set; else from the
prefix this module is installed in (PREFIX/lib/*/libOrvaneIO.so.0 beside
PREFIX/lib/python3/dist-packages, the Windows archive's bin/OrvaneIO.dll
beside share/OrvaneIO/python); else by its name from the system's search
path.
"""
import atexit
import ctypes
import glob
import os
import sys
import threading

__all__ = [
    "OrvaneError", "InvalidArgumentError", "StreamError", "PipeBrokenError", "CancelledError",
    "ClosedError", "NoMemoryError", "UnsupportedError", "UnavailableError", "FailedError",
    "NoServerError", "PipeBusyError", "AccessDeniedError", "BadNameError", "TimedOutError",
    "PROTOCOL_DEFAULT", "PROTOCOL_RAW", "LOG_INFO", "LOG_WARNING", "LOG_ERROR", "LOG_FATAL", "LOG_OFF",
    "WouldBlockError", "CHILD_INHERIT", "CHILD_PIPE", "CHILD_NULL", "CHILD_CLOSED",
    "Input", "Output", "BitReader", "BitWriter", "Channel", "duplex_pipe", "Process", "PipeAcceptor",
    "version", "generate_pipe_name", "generate_temp_file_name", "get_file_creation_date", "get_pipe_path",
    "set_log_level", "set_log_callback",
]

PROTOCOL_DEFAULT, PROTOCOL_RAW = 0, 1
LOG_INFO, LOG_WARNING, LOG_ERROR, LOG_FATAL, LOG_OFF = 0, 1, 2, 3, 4
# Where a child's standard stream goes, beside a path (a file),
# Process.native(handle) (the caller's) and an Input or Output (its handle).
CHILD_INHERIT, CHILD_PIPE, CHILD_NULL, CHILD_CLOSED = 0, 1, 2, 3
_CHILD_FILE, _CHILD_NATIVE, _CHILD_STREAM = 4, 5, 6

# The soname of the library this module was written against.
_LIBRARY_NAME = "OrvaneIO.dll" if sys.platform == "win32" else "libOrvaneIO.so.0"


def _load_library():
    explicit = os.environ.get("ORVANEIO_LIBRARY")
    if explicit:
        return ctypes.CDLL(explicit)
    prefix = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
    if sys.platform == "win32":
        beside = [os.path.join(prefix, "bin", _LIBRARY_NAME)]
    else:
        beside = sorted(glob.glob(os.path.join(prefix, "lib", "*", _LIBRARY_NAME)))
        beside.append(os.path.join(prefix, "lib", _LIBRARY_NAME))
    for path in beside:
        if os.path.exists(path):
            try:
                return ctypes.CDLL(path)
            except OSError:
                # Another architecture's copy (lib/i386-linux-gnu, ...).
                continue
    return ctypes.CDLL(_LIBRARY_NAME)


_lib = _load_library()


class OrvaneError(Exception):
    """A failing call: `status` (the negative code), `message` (the
    library's text), `code` (the system's error code behind it, in Windows
    numbering: 2 no server, 231 busy, 5 access denied, 123 bad name; 0 when
    there is none) and `count` (bytes moved by a transfer that ended early,
    else None)."""

    def __init__(self, status, message, count=None, code=0):
        super().__init__(message)
        self.status, self.message, self.count, self.code = status, message, count, code


class InvalidArgumentError(OrvaneError): pass
class StreamError(OrvaneError): pass
class PipeBrokenError(OrvaneError): pass
class CancelledError(OrvaneError): pass
class ClosedError(OrvaneError): pass
class NoMemoryError(OrvaneError): pass
class UnsupportedError(OrvaneError): pass
class UnavailableError(OrvaneError): pass
class FailedError(OrvaneError): pass
class TimedOutError(OrvaneError): pass
# Not a failure: a try_read or try_accept found nothing yet.
class WouldBlockError(OrvaneError): pass
# Why a pipe could not be opened; StreamErrors, as every such failure was.
class NoServerError(StreamError): pass
class PipeBusyError(StreamError): pass
class AccessDeniedError(StreamError): pass
class BadNameError(StreamError): pass


_ERRORS = {-1: InvalidArgumentError, -2: StreamError, -3: PipeBrokenError, -4: CancelledError,
           -5: ClosedError, -6: NoMemoryError, -7: UnsupportedError, -8: UnavailableError, -9: FailedError,
           -10: NoServerError, -11: PipeBusyError, -12: AccessDeniedError, -13: BadNameError,
           -14: TimedOutError, -15: WouldBlockError}

_handle = ctypes.c_void_p
_out_handle = ctypes.POINTER(ctypes.c_void_p)
_u64 = ctypes.c_uint64
_out_u64 = ctypes.POINTER(ctypes.c_uint64)
_int, _str, _void, _unsigned = ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_uint
_i64 = ctypes.c_int64
# orvane_native_handle: a HANDLE on Windows, a descriptor elsewhere.
_native = ctypes.c_void_p if sys.platform == "win32" else ctypes.c_int
_out_native = ctypes.POINTER(_native)
_strings = ctypes.POINTER(ctypes.c_char_p)  # NULL-terminated
_out_int = ctypes.POINTER(ctypes.c_int)
_LISTENER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint64)


class ChildStream(ctypes.Structure):
    """Where one of a child's standard streams goes (orvane_child_stream)."""
    _fields_ = [("kind", ctypes.c_int), ("path", ctypes.c_char_p), ("handle", _native),
                ("input", ctypes.c_void_p), ("output", ctypes.c_void_p)]


_child_stream = ctypes.POINTER(ChildStream)
_LOG_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                                 ctypes.c_char_p)

# Every function of orvane.h: its result and argument types.
_FUNCTIONS = {
    "orvane_last_error_message": (_str, []),
    "orvane_last_error_code": (ctypes.c_uint32, []),
    "orvane_status_name": (_str, [_int]),
    "orvane_free": (None, [_void]),
    "orvane_version": (_str, []),
    "orvane_input_create_memory": (_int, [_void, _u64, _out_handle]),
    "orvane_input_create_string": (_int, [_void, _u64, _out_handle]),
    "orvane_input_create_file": (_int, [_str, _out_handle]),
    "orvane_input_create_null": (_int, [_str, _out_handle]),
    "orvane_input_create_pipe": (_int, [_str, _int, _int, _out_handle]),
    "orvane_input_create_pipe_ex": (_int, [_str, _int, _int, _i64, _out_handle]),
    "orvane_input_set_timeout": (_int, [_handle, _i64]),
    "orvane_input_create_stdin": (_int, [_out_handle, _out_u64]),
    "orvane_input_read": (_int, [_handle, _void, _u64, _out_u64]),
    "orvane_input_cancel": (_int, [_handle]),
    "orvane_input_get_size": (_int, [_handle, _out_u64]),
    "orvane_input_get_position": (_int, [_handle, _out_u64]),
    "orvane_input_set_position": (_int, [_handle, _u64]),
    "orvane_input_release": (None, [_handle]),
    "orvane_input_create_native": (_int, [_native, _int, _int, _out_handle]),
    "orvane_input_get_native": (_int, [_handle, _out_native]),
    "orvane_input_get_wait_handle": (_int, [_handle, _out_native]),
    "orvane_input_try_read": (_int, [_handle, _void, _u64, _out_u64]),
    "orvane_output_create_string": (_int, [_out_handle]),
    "orvane_output_get_string": (_int, [_handle, ctypes.POINTER(_void), _out_u64]),
    "orvane_output_create_file": (_int, [_str, _out_handle]),
    "orvane_output_create_null": (_int, [_str, _out_handle]),
    "orvane_output_create_pipe": (_int, [_str, _int, _int, _out_handle]),
    "orvane_output_create_pipe_ex": (_int, [_str, _int, _int, _i64, _out_handle]),
    "orvane_output_set_timeout": (_int, [_handle, _i64]),
    "orvane_output_create_stdout": (_int, [_out_handle, _out_u64]),
    "orvane_output_write": (_int, [_handle, _void, _u64, _out_u64]),
    "orvane_output_cancel": (_int, [_handle]),
    "orvane_output_get_size": (_int, [_handle, _out_u64]),
    "orvane_output_set_size": (_int, [_handle, _u64]),
    "orvane_output_get_position": (_int, [_handle, _out_u64]),
    "orvane_output_set_position": (_int, [_handle, _u64]),
    "orvane_output_release": (None, [_handle]),
    "orvane_output_create_native": (_int, [_native, _int, _int, _out_handle]),
    "orvane_output_get_native": (_int, [_handle, _out_native]),
    "orvane_duplex_create_native": (_int, [_native, _int, _int, _out_handle, _out_handle, _out_u64]),
    "orvane_process_start": (_int, [_str, _strings, _strings, _str, _child_stream, _child_stream, _child_stream,
                                    _out_handle]),
    "orvane_process_stdin": (_int, [_handle, _out_handle]),
    "orvane_process_stdout": (_int, [_handle, _out_handle]),
    "orvane_process_stderr": (_int, [_handle, _out_handle]),
    "orvane_process_close_stdin": (_int, [_handle]),
    "orvane_process_wait": (_int, [_handle, _i64, _out_int]),
    "orvane_process_exit_code": (_int, [_handle, _out_int]),
    "orvane_process_kill": (_int, [_handle]),
    "orvane_process_signal": (_int, [_handle, _int]),
    "orvane_process_id": (_int, [_handle, _out_u64]),
    "orvane_process_release": (None, [_handle]),
    "orvane_duplex_pipe_create": (_int, [_str, _int, _int, _out_handle, _out_handle, _out_u64]),
    "orvane_duplex_pipe_create_ex": (_int, [_str, _int, _int, _i64, _out_handle, _out_handle, _out_u64]),
    "orvane_pipe_acceptor_create": (_int, [_str, ctypes.c_uint32, _out_handle]),
    "orvane_pipe_acceptor_accept": (_int, [_handle, _int, _i64, _out_handle, _out_handle, _out_u64]),
    "orvane_pipe_acceptor_try_accept": (_int, [_handle, _int, _out_handle, _out_handle, _out_u64]),
    "orvane_pipe_acceptor_cancel": (_int, [_handle]),
    "orvane_pipe_acceptor_get_wait_handle": (_int, [_handle, ctypes.POINTER(_native)]),
    "orvane_pipe_acceptor_release": (None, [_handle]),
    "orvane_bit_reader_create": (_int, [_handle, _out_handle]),
    "orvane_bit_reader_read": (_int, [_handle, _unsigned, _out_u64]),
    "orvane_bit_reader_bits_left": (_int, [_handle, _out_u64]),
    "orvane_bit_reader_skip_to_byte": (_int, [_handle]),
    "orvane_bit_reader_release": (None, [_handle]),
    "orvane_bit_writer_create": (_int, [_handle, _out_handle]),
    "orvane_bit_writer_write_bits": (_int, [_handle, ctypes.c_uint8, _unsigned]),
    "orvane_bit_writer_write_data": (_int, [_handle, _void, _u64]),
    "orvane_bit_writer_flush": (_int, [_handle]),
    "orvane_bit_writer_release": (None, [_handle]),
    "orvane_channel_create": (_int, [_handle, _handle, _int, _out_handle]),
    "orvane_channel_write": (_int, [_handle, _void, _u64, _out_u64]),
    "orvane_channel_read": (_int, [_handle, _void, _u64, _out_u64]),
    "orvane_channel_set_read_timeout": (_int, [_handle, _i64]),
    "orvane_channel_get_wait_handle": (_int, [_handle, _out_native]),
    "orvane_channel_try_read": (_int, [_handle, _void, _u64, _out_u64]),
    "orvane_channel_read_data_size": (_int, [_handle, _out_u64]),
    "orvane_channel_is_data_available": (_int, [_handle, ctypes.POINTER(_int)]),
    "orvane_channel_cancel": (_int, [_handle]),
    "orvane_channel_set_listener": (_int, [_handle, _LISTENER, _void]),
    "orvane_channel_release": (None, [_handle]),
    "orvane_set_log_level": (_int, [_int]),
    "orvane_set_log_callback": (_int, [_LOG_CALLBACK, _void]),
    "orvane_generate_pipe_name": (_int, [ctypes.POINTER(_void)]),
    "orvane_generate_temp_file_name": (_int, [ctypes.POINTER(_void)]),
    "orvane_get_file_creation_date": (_int, [_str, ctypes.POINTER(_void)]),
    "orvane_get_pipe_path": (_int, [_str, ctypes.POINTER(_void)]),
}
for _name, (_restype, _argtypes) in _FUNCTIONS.items():
    _function = getattr(_lib, _name)
    _function.restype, _function.argtypes = _restype, _argtypes


def _check(status, count=None):
    """Raises the error of a failing status, with the thread's message."""
    if status != 0:
        message = _lib.orvane_last_error_message().decode("utf-8", "replace")
        raise _ERRORS.get(status, OrvaneError)(status, message, count, _lib.orvane_last_error_code())


def _encode(path):
    """A path or name as the UTF-8 the library takes."""
    path = os.fspath(path)
    return path if isinstance(path, bytes) else path.encode("utf-8")


def _take_string(call, *arguments):
    """A string the library hands out through its last argument, released
    here."""
    pointer = ctypes.c_void_p()
    _check(call(*arguments, ctypes.byref(pointer)))
    try:
        return ctypes.string_at(pointer).decode("utf-8")
    finally:
        _lib.orvane_free(pointer)


def _read_into(call, handle, size):
    buffer = ctypes.create_string_buffer(size)
    count = _u64()
    status = call(handle, buffer, size, ctypes.byref(count))
    _check(status, count.value)
    return buffer.raw[:count.value]


def _try_read_into(call, handle, size):
    """What has come, without a wait; None when nothing has."""
    buffer = ctypes.create_string_buffer(size)
    count = _u64()
    status = call(handle, buffer, size, ctypes.byref(count))
    if status == -15:
        return None
    _check(status, count.value)
    return buffer.raw[:count.value]


def _get_native(call, handle):
    native = _native()
    _check(call(handle, ctypes.byref(native)))
    return native.value


def _write_from(call, handle, data):
    data = bytes(data)
    count = _u64()
    _check(call(handle, data, len(data), ctypes.byref(count)), count.value)
    return count.value


def _get_u64(call, handle):
    value = _u64()
    _check(call(handle, ctypes.byref(value)))
    return value.value


class _Handle:
    """A handle of the library: released by close() or at the end of a
    with block; using it after that raises ValueError."""
    _release = None

    def __init__(self, pointer, keep=()):
        self._pointer = pointer
        # What the library points into or calls back (a memory input's
        # bytes, a listener) stays alive as long as the handle.
        self._keep = list(keep)

    @property
    def handle(self):
        if self._pointer is None:
            raise ValueError(type(self).__name__ + " is closed")
        return self._pointer

    def close(self):
        pointer, self._pointer = self._pointer, None
        if pointer is not None:
            type(self)._release(pointer)
        self._keep = []

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


def _create(call, *arguments):
    pointer = ctypes.c_void_p()
    _check(call(*arguments, ctypes.byref(pointer)))
    return pointer.value


class Input(_Handle):
    """A byte source. read(size) returns at most size bytes, b"" at the
    end; a pipe, which closes itself there, raises ClosedError when it is
    read again."""
    _release = _lib.orvane_input_release

    @classmethod
    def memory(cls, data):
        """Reads `data` (bytes) in place; the input keeps it alive."""
        data = bytes(data)
        return cls(_create(_lib.orvane_input_create_memory, data, len(data)), keep=[data])

    @classmethod
    def string(cls, data):
        data = bytes(data)
        return cls(_create(_lib.orvane_input_create_string, data, len(data)))

    @classmethod
    def file(cls, path):
        return cls(_create(_lib.orvane_input_create_file, _encode(path)))

    @classmethod
    def null(cls, path=""):
        return cls(_create(_lib.orvane_input_create_null, _encode(path)))

    @classmethod
    def pipe(cls, name, server, protocol=PROTOCOL_DEFAULT, wait_ms=None):
        """With `wait_ms`, waits that long for the other end (TimedOutError
        past it): a client for its server, a server on each read for its
        client."""
        if wait_ms is None:
            return cls(_create(_lib.orvane_input_create_pipe, _encode(name), int(bool(server)), protocol))
        return cls(_create(_lib.orvane_input_create_pipe_ex, _encode(name), int(bool(server)), protocol, wait_ms))

    @classmethod
    def stdin(cls):
        pointer = ctypes.c_void_p()
        _check(_lib.orvane_input_create_stdin(ctypes.byref(pointer), None))
        return cls(pointer.value)

    def read(self, size):
        return _read_into(_lib.orvane_input_read, self.handle, size)

    def cancel(self):
        _check(_lib.orvane_input_cancel(self.handle))

    def try_read(self, size):
        """A pipe's bytes that have come (at most 4096), without a wait:
        None when nothing has, b"" once the data has ended."""
        return _try_read_into(_lib.orvane_input_try_read, self.handle, size)

    def wait_handle(self):
        """A pipe's descriptor (a HANDLE on Windows) for select or poll:
        readable when data may be there. It stays the input's: never close
        it."""
        return _get_native(_lib.orvane_input_get_wait_handle, self.handle)

    def set_timeout(self, milliseconds):
        """Bounds each read of a pipe or the standard input: TimedOutError
        (its count: the bytes read before) past it; None: no time-out."""
        _check(_lib.orvane_input_set_timeout(self.handle, -1 if milliseconds is None else milliseconds))

    @property
    def size(self):
        return _get_u64(_lib.orvane_input_get_size, self.handle)

    @property
    def position(self):
        return _get_u64(_lib.orvane_input_get_position, self.handle)

    @position.setter
    def position(self, position):
        _check(_lib.orvane_input_set_position(self.handle, position))


class Output(_Handle):
    """A byte sink. write(data) returns the count taken."""
    _release = _lib.orvane_output_release

    @classmethod
    def string(cls):
        return cls(_create(_lib.orvane_output_create_string))

    @classmethod
    def file(cls, path):
        return cls(_create(_lib.orvane_output_create_file, _encode(path)))

    @classmethod
    def null(cls, path=""):
        return cls(_create(_lib.orvane_output_create_null, _encode(path)))

    @classmethod
    def pipe(cls, name, server, protocol=PROTOCOL_DEFAULT, wait_ms=None):
        """With `wait_ms`, waits that long for the other end, as Input.pipe."""
        if wait_ms is None:
            return cls(_create(_lib.orvane_output_create_pipe, _encode(name), int(bool(server)), protocol))
        return cls(_create(_lib.orvane_output_create_pipe_ex, _encode(name), int(bool(server)), protocol, wait_ms))

    @classmethod
    def stdout(cls):
        pointer = ctypes.c_void_p()
        _check(_lib.orvane_output_create_stdout(ctypes.byref(pointer), None))
        return cls(pointer.value)

    def write(self, data):
        return _write_from(_lib.orvane_output_write, self.handle, data)

    def getvalue(self):
        """A string output's bytes."""
        data, size = ctypes.c_void_p(), _u64()
        _check(_lib.orvane_output_get_string(self.handle, ctypes.byref(data), ctypes.byref(size)))
        try:
            return ctypes.string_at(data, size.value)
        finally:
            _lib.orvane_free(data)

    def cancel(self):
        _check(_lib.orvane_output_cancel(self.handle))

    def set_timeout(self, milliseconds):
        """Bounds each write of a pipe or the standard output: TimedOutError
        (its count: the bytes taken before) past it; None: no time-out."""
        _check(_lib.orvane_output_set_timeout(self.handle, -1 if milliseconds is None else milliseconds))

    @property
    def size(self):
        return _get_u64(_lib.orvane_output_get_size, self.handle)

    @size.setter
    def size(self, size):
        _check(_lib.orvane_output_set_size(self.handle, size))

    @property
    def position(self):
        return _get_u64(_lib.orvane_output_get_position, self.handle)

    @position.setter
    def position(self, position):
        _check(_lib.orvane_output_set_position(self.handle, position))


def duplex_pipe(name, server, protocol=PROTOCOL_DEFAULT, wait_ms=None):
    """Both directions over one pipe: (Input, Output). With `wait_ms`, waits
    that long for the other end (a server before it returns)."""
    reader, writer = ctypes.c_void_p(), ctypes.c_void_p()
    if wait_ms is None:
        _check(_lib.orvane_duplex_pipe_create(_encode(name), int(bool(server)), protocol, ctypes.byref(reader),
                                              ctypes.byref(writer), None))
    else:
        _check(_lib.orvane_duplex_pipe_create_ex(_encode(name), int(bool(server)), protocol, wait_ms,
                                                 ctypes.byref(reader), ctypes.byref(writer), None))
    return Input(reader.value), Output(writer.value)


class BitReader(_Handle):
    """Bit fields from a random-access Input, most significant bit first."""
    _release = _lib.orvane_bit_reader_release

    def __init__(self, source):
        super().__init__(_create(_lib.orvane_bit_reader_create, source.handle))

    def read(self, count):
        value = _u64()
        _check(_lib.orvane_bit_reader_read(self.handle, count, ctypes.byref(value)))
        return value.value

    @property
    def bits_left(self):
        return _get_u64(_lib.orvane_bit_reader_bits_left, self.handle)

    def skip_to_byte(self):
        _check(_lib.orvane_bit_reader_skip_to_byte(self.handle))


class BitWriter(_Handle):
    """Bit fields to a random-access Output; flush() writes a partial byte
    (close() does not)."""
    _release = _lib.orvane_bit_writer_release

    def __init__(self, sink):
        super().__init__(_create(_lib.orvane_bit_writer_create, sink.handle))

    def write_bits(self, value, count):
        _check(_lib.orvane_bit_writer_write_bits(self.handle, value, count))

    def write_data(self, data):
        data = bytes(data)
        _check(_lib.orvane_bit_writer_write_data(self.handle, data, len(data)))

    def flush(self):
        _check(_lib.orvane_bit_writer_flush(self.handle))


class Channel(_Handle):
    """Length-prefixed messages over an Input and an Output (which may be
    closed once the channel holds them)."""
    _release = _lib.orvane_channel_release

    def __init__(self, source, sink, reader_thread=True):
        super().__init__(_create(_lib.orvane_channel_create, source.handle, sink.handle, int(bool(reader_thread))))

    def write(self, data):
        """Sends one message; b"" sends the end of the stream."""
        return _write_from(_lib.orvane_channel_write, self.handle, data)

    def read(self, size=1 << 20):
        """At most `size` bytes of the next message; b"" once the peer has
        ended."""
        return _read_into(_lib.orvane_channel_read, self.handle, size)

    def read_data_size(self):
        return _get_u64(_lib.orvane_channel_read_data_size, self.handle)

    @property
    def data_available(self):
        available = ctypes.c_int()
        _check(_lib.orvane_channel_is_data_available(self.handle, ctypes.byref(available)))
        return bool(available.value)

    def cancel(self):
        _check(_lib.orvane_channel_cancel(self.handle))

    def try_read(self, size=1 << 20):
        """As read, without a wait: None when no message is pending, b""
        once none will come. Needs the reader thread."""
        return _try_read_into(_lib.orvane_channel_try_read, self.handle, size)

    def wait_handle(self):
        """A descriptor (a HANDLE on Windows) for select or poll: readable
        while a message is pending or once none will come. It stays the
        channel's: never close it. Needs the reader thread."""
        return _get_native(_lib.orvane_channel_get_wait_handle, self.handle)

    def set_read_timeout(self, milliseconds):
        """With a reader thread: bounds each read's wait for a message
        (TimedOutError past it); None: no time-out."""
        _check(_lib.orvane_channel_set_read_timeout(self.handle, -1 if milliseconds is None else milliseconds))

    def set_listener(self, listener):
        """listener(size) runs on the channel's reader thread for each
        message; None removes it. It may write to or cancel the channel, not
        read it. An exception in it is printed and dropped."""
        function = _LISTENER(lambda user, size: listener(size)) if listener else _LISTENER()
        _check(_lib.orvane_channel_set_listener(self.handle, function, None))
        # The previous one is idle now; the new one lives with the channel.
        self._keep = [function]


def _strings_of(items):
    if items is None:
        return None
    encoded = [_encode(item) for item in items]
    return (ctypes.c_char_p * (len(encoded) + 1))(*encoded, None)


class _NativeStream:
    def __init__(self, handle):
        self.handle = handle


def _child_stream(target, is_input):
    """The orvane_child_stream of one stream argument of Process."""
    if target is None:
        return None
    if isinstance(target, int):
        return ChildStream(kind=target)
    if isinstance(target, _NativeStream):
        return ChildStream(kind=_CHILD_NATIVE, handle=target.handle)
    if isinstance(target, (Input, Output)):
        stream = ChildStream(kind=_CHILD_STREAM)
        if is_input:
            stream.input = target.handle
        else:
            stream.output = target.handle
        return stream
    return ChildStream(kind=_CHILD_FILE, path=_encode(target))


class Process(_Handle):
    """A child program, started without a shell:

        with Process("/bin/cat", stdin=CHILD_PIPE, stdout=CHILD_PIPE) as child:
            child.stdin.write(b"hello")
            child.close_stdin()
            print(child.stdout.read(100), child.wait(10000))

    Each of `stdin`, `stdout` and `stderr` is None or CHILD_INHERIT (the
    parent's), CHILD_PIPE (a new pipe: the Output `stdin` or the Input
    `stdout` and `stderr` of this object), CHILD_NULL, CHILD_CLOSED, a path
    (a file read or created), Process.native(handle) (a copy of the
    caller's descriptor or HANDLE), or an Input or Output of this module
    (the handle it moves its bytes through). `arguments` follow the
    program's own name; `environment` is the whole of it ("NAME=value"
    strings or a dict; None: the parent's); `folder` None is the current
    one. A program that cannot be started raises StreamError (code 2: no
    such program or folder, 5: not allowed). close() kills a child that
    still runs, waits for it and closes the pipes."""
    _release = _lib.orvane_process_release

    native = _NativeStream

    def __init__(self, program, arguments=(), environment=None, folder=None, stdin=None, stdout=None, stderr=None):
        if isinstance(arguments, (str, bytes)):
            raise TypeError("arguments is a list of strings, not one string")
        if isinstance(environment, dict):
            environment = ["%s=%s" % item for item in environment.items()]
        streams = [_child_stream(stdin, True), _child_stream(stdout, False), _child_stream(stderr, False)]
        pointers = [None if stream is None else ctypes.byref(stream) for stream in streams]
        super().__init__(_create(_lib.orvane_process_start, _encode(program), _strings_of(list(arguments)),
                                 _strings_of(environment), None if folder is None else _encode(folder), *pointers))
        self.stdin = self.stdout = self.stderr = None
        try:
            if stdin == CHILD_PIPE:
                self.stdin = Output(_create(_lib.orvane_process_stdin, self.handle))
            if stdout == CHILD_PIPE:
                self.stdout = Input(_create(_lib.orvane_process_stdout, self.handle))
            if stderr == CHILD_PIPE:
                self.stderr = Input(_create(_lib.orvane_process_stderr, self.handle))
        except BaseException:
            self.close()
            raise

    def close_stdin(self):
        """Ends the child's input: it reads the end of its data."""
        stdin, self.stdin = self.stdin, None
        if stdin is not None:
            stdin.close()
        _check(_lib.orvane_process_close_stdin(self.handle))

    def wait(self, timeout_ms=None):
        """The exit code (128 + the signal that ended it), or None when the
        child still runs after `timeout_ms` (None: as long as it takes)."""
        code = ctypes.c_int()
        status = _lib.orvane_process_wait(self.handle, -1 if timeout_ms is None else timeout_ms, ctypes.byref(code))
        if status == -14:
            return None
        _check(status)
        return code.value

    @property
    def exit_code(self):
        """None while the child runs."""
        code = ctypes.c_int()
        status = _lib.orvane_process_exit_code(self.handle, ctypes.byref(code))
        if status == -8:
            return None
        _check(status)
        return code.value

    def kill(self):
        _check(_lib.orvane_process_kill(self.handle))

    def signal(self, number):
        """POSIX: sends signal `number`; UnavailableError once it has ended."""
        _check(_lib.orvane_process_signal(self.handle, number))

    @property
    def pid(self):
        return _get_u64(_lib.orvane_process_id, self.handle)

    def close(self):
        for name in ("stdin", "stdout", "stderr"):
            stream = getattr(self, name, None)
            if stream is not None:
                stream.close()
                setattr(self, name, None)
        super().close()


class PipeAcceptor(_Handle):
    """Serves the duplex pipe `name` to several clients at once (each opens
    it as duplex_pipe(name, server=False) or a one-way client pipe); room
    for `backlog` waiting clients (0: 16). Each client accepted is an
    (Input, Output) of its own."""
    _release = _lib.orvane_pipe_acceptor_release

    def __init__(self, name, backlog=0):
        super().__init__(_create(_lib.orvane_pipe_acceptor_create, _encode(name), backlog))

    def accept(self, protocol=PROTOCOL_DEFAULT, timeout_ms=None):
        """The next client, waiting up to `timeout_ms` (None: as long as it
        takes): TimedOutError past it, CancelledError after cancel()."""
        reader, writer = ctypes.c_void_p(), ctypes.c_void_p()
        _check(_lib.orvane_pipe_acceptor_accept(self.handle, protocol, -1 if timeout_ms is None else timeout_ms,
                                                ctypes.byref(reader), ctypes.byref(writer), None))
        return Input(reader.value), Output(writer.value)

    def try_accept(self, protocol=PROTOCOL_DEFAULT):
        """A client that waits, else None."""
        reader, writer = ctypes.c_void_p(), ctypes.c_void_p()
        status = _lib.orvane_pipe_acceptor_try_accept(self.handle, protocol, ctypes.byref(reader),
                                                      ctypes.byref(writer), None)
        if status == -15:
            return None
        _check(status)
        return Input(reader.value), Output(writer.value)

    def cancel(self):
        """Ends the accept that waits (or else the next one); any thread."""
        _check(_lib.orvane_pipe_acceptor_cancel(self.handle))

    def wait_handle(self):
        """A descriptor (a HANDLE on Windows) for select or poll: readable
        while a client may wait; then try_accept until it gives None."""
        return _get_native(_lib.orvane_pipe_acceptor_get_wait_handle, self.handle)


def version():
    return _lib.orvane_version().decode()


def generate_pipe_name():
    return _take_string(_lib.orvane_generate_pipe_name)


def generate_temp_file_name():
    return _take_string(_lib.orvane_generate_temp_file_name)


def get_file_creation_date(path):
    return _take_string(_lib.orvane_get_file_creation_date, _encode(path))


def get_pipe_path(name):
    return _take_string(_lib.orvane_get_pipe_path, _encode(name))


def set_log_level(level):
    """Drops the library's log lines below `level` (LOG_OFF: all)."""
    _check(_lib.orvane_set_log_level(level))


_log_callback = None
_log_lock = threading.Lock()


def set_log_callback(callback):
    """callback(level, file, line, message) takes the library's log lines
    instead of standard error (on the thread that logs); None gives
    standard error back. The logging module, for instance:

        set_log_callback(lambda level, file, line, text:
                         logging.getLogger("orvaneio").log(10 * (level + 2), text))
    """
    global _log_callback
    with _log_lock:
        if callback:
            function = _LOG_CALLBACK(lambda user, level, file, line, message: callback(
                level, file.decode("utf-8", "replace"), line, message.decode("utf-8", "replace")))
        else:
            function = _LOG_CALLBACK()
        _check(_lib.orvane_set_log_callback(function, None))
        # The previous one is idle now and may go.
        _log_callback = function


# No Python callback is called while the interpreter shuts down (a handle
# closed then may still log): standard error takes those lines.
atexit.register(lambda: _log_callback and set_log_callback(None))
