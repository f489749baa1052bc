#pragma once

// The runtime's temporary-file name: a path in the temporary folder whose
// file name starts with `prefix` (ASCII) and names nothing that exists now.
// Nothing is created. The result is UTF-8, allocated with malloc and
// released with free by the caller; null when no name can be produced.
//
// Windows: the wide form of _tempnam (_wtempnam) with no folder, so the
// runtime's own rules choose it, then converted to UTF-8: the ANSI form
// would give a folder outside the ANSI code page as question marks and one
// inside it in that code page's bytes.
// POSIX: TMPDIR when it names an existing writable folder, else /tmp; the
// file name is the prefix followed by ".tmp" (or "-<n>.tmp" when that is taken).

namespace Orvane {
namespace Platform {

char* TempName(const char* prefix);

} // namespace Platform
} // namespace Orvane
