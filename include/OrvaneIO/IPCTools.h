#pragma once

#include <Basalt/ioPath.h>
#include <OrvaneIO/Export.h>
#include <OrvaneIO/PipeName.h>

#include <string>

namespace Orvane {
namespace Core {

// "\\.\pipe\" followed by a fresh random (version 4) UUID in lower-case
// text: 45 characters. The pipe is not created. The random source's failure
// passes through as boost::uuids::entropy_error.
ORVANEIO_API std::string GeneratePipeName();

// A full path in the temporary folder whose file name begins with a fresh
// random UUID text and that names nothing existing at the time of the call.
// Nothing is created. The path is UTF-8, as DataOutputFile::Create and every
// path of the library take it. On Windows the runtime's _tempnam (its wide
// form) chooses the folder and the suffix; elsewhere the folder is TMPDIR
// when it names an existing writable folder, else /tmp, and the suffix is
// ".tmp". Throws CoreException with TagDescription "Failed to generate temp
// name" and TagCallStack when no name can be produced.
ORVANEIO_API std::string GenerateTempFileName();

// When the file or folder at `path` was created, in UTC whatever the local
// time zone, as "YYYY-MM-DD hh:mm:ss" (the year unpadded). The empty string
// when the path cannot be examined, and also where the file system records
// no creation time: on Linux the birth time comes from statx, which some
// file systems (and kernels before 4.11) do not provide. Never throws.
ORVANEIO_API std::string GetFileCreationDateString(const ioPath& path);

// Where the pipe `name` ("\\.\pipe\X") lives, for programs that reach it
// without this library. On POSIX: the Unix stream socket that stands for it
// in this user's private pipe folder (docs/pipes-posix.md states the rule); on
// Windows: the name itself. Nothing is created or checked on disk. The empty
// string when `name` is not a pipe name (or, on POSIX, when the path would be
// longer than PATH_MAX). In a deep pipe folder the path is longer than a Unix
// socket address holds (107 bytes): connect to it from inside its folder
// (a relative path). Never throws.
ORVANEIO_API std::string GetPipePath(const std::string& name);
// The same, the name read as `name` says (PipeName.h): PipeName::Utf8 for
// UTF-8 text. The empty string too for a UTF-8 name that is not UTF-8.
ORVANEIO_API std::string GetPipePath(const PipeName& name);

} // namespace Core
} // namespace Orvane
