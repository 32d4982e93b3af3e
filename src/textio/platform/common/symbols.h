// symbols.h: what both backends do with the names their stack walks find, so that a
// trace reads the same on every system.
#ifndef TEXTIO_PLATFORM_COMMON_SYMBOLS_H
#define TEXTIO_PLATFORM_COMMON_SYMBOLS_H

#include <string>

namespace textio::platform {

/// The routine's name as the source spells it; the name itself where it is no mangled one,
/// empty for none. Throws std::bad_alloc, which the frame walkers catch.
std::string demangled(const char* name);
/// A source file name without its directories and its extension; empty for none.
std::string source_stem(const char* file);

}  // namespace textio::platform

#endif
