// frames.h: walking the stack of a thread from a context of its registers.
#ifndef TEXTIO_PLATFORM_WIN32_FRAMES_H
#define TEXTIO_PLATFORM_WIN32_FRAMES_H

#include <windows.h>

#include <cstdint>
#include <span>

namespace textio::platform::win32 {

/// The program counters of the routines active in the context, innermost first, found by
/// the unwind data of the images; the context is used up.
std::size_t unwind_frames(CONTEXT& context, std::span<std::uintptr_t> into);

}  // namespace textio::platform::win32

#endif
