#pragma once

// How the library reads the name of a pipe, "\\.\pipe\X" (the prefix in any
// case). The pipe classes' Create calls that take a std::string read it as
// they always have, as Ansi below; the same calls taking a PipeName read it
// as its encoding says, and so does GetPipePath.
//
// Ansi: the bytes as they are. On Windows a narrow string in the ANSI code
// page, given to CreateNamedPipeA and CreateFileA; on POSIX X is 1 to 247
// ASCII characters, and any other byte is refused.
//
// Utf8: UTF-8 text. On Windows it is turned into UTF-16 and given to
// CreateNamedPipeW and CreateFileW, so that it names the pipe a program of
// the wide calls (.NET, Qt, any W-call program) names with the same
// characters. On POSIX X may hold any character but NUL, and the whole name
// at most 256 UTF-16 units, as a wide name on Windows. The socket's file
// name spells out each byte above 0x7f as '_' and two hex digits, as it does
// every byte but a-z, 0-9 and '-': two different names never share a
// socket, and no name reaches outside the pipe folder; where the spelled-out
// path would not fit a socket address the file name is hashed, as for any
// name (docs/pipes-posix.md). Only ASCII letters are folded there, so names
// that differ in the case of another letter ("É", "é") are two pipes on
// POSIX where Windows may take them for one, and neither platform unifies
// the forms of a character (é as one code point or as e and a combining
// accent are two names). Bytes that are not UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, a code point beyond
// U+10FFFF) fail the open as a bad name does: ERROR_INVALID_NAME (123), in
// the ERROR line and in GetLastPipeError, and an IOException.
//
// A name of ASCII characters is the same pipe either way.

#include <string>
#include <utility>

namespace Orvane {
namespace Core {

enum class PipeNameEncoding {
    Ansi, // the bytes as they are: the A calls on Windows, ASCII on POSIX
    Utf8, // UTF-8 text: the W calls on Windows, any character on POSIX
};

// A pipe's name and how it is read: PipeName{name} reads it as the
// std::string forms do, PipeName::Utf8(name) as UTF-8.
struct PipeName {
    std::string text;
    PipeNameEncoding encoding = PipeNameEncoding::Ansi;

    static PipeName Utf8(std::string text) { return PipeName{std::move(text), PipeNameEncoding::Utf8}; }
};

} // namespace Core
} // namespace Orvane
