// console_text.h: text typed at a console and shown on one. A console reads and shows bytes in
// code pages of its own (GetConsoleCP, GetConsoleOutputCP), while the file services take names
// in the code page of the process's file names: text crossing a console is turned from one to
// the other. Pipes and files carry bytes, which stay as they are.
#ifndef TEXTIO_PLATFORM_WIN32_CONSOLE_TEXT_H
#define TEXTIO_PLATFORM_WIN32_CONSOLE_TEXT_H

#include <windows.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace textio::platform::win32 {

/// The bytes of one code page in another; a character the other has no form of becomes its
/// default character ("?" in most). Bytes that are no text of `from` stay as they are.
std::string recode(std::string_view bytes, UINT from, UINT to);
/// Whether the handle is a console's (not a pipe, a file or another character device).
bool is_console(HANDLE h);
/// A read of typed text from the console, in the file names' code page.
io_result read_console(HANDLE h, std::span<char> into);
/// Writes text of the file names' code page on the console, in its output code page.
io_result write_console(HANDLE h, std::span<const char> bytes);

}  // namespace textio::platform::win32

#endif
