// Stack frames for reports: the system walks the stack by the unwind data of each image, and
// routine names come from the program's own symbol table; routines of other images are
// named by their image alone.
#include "frames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/common/symbols.h"
#include "platform/platform.h"

namespace textio::platform {
namespace {

struct symbol {
  std::uintptr_t address;
  std::string name, source;
};

std::string module_path(HMODULE m) {
  char path[4096] = {};
  const DWORD n = GetModuleFileNameA(m, path, sizeof path);
  return std::string(path, n < sizeof path ? n : 0);
}

// The bytes of the program file from `offset` to its end: the symbol and string tables.
std::vector<char> file_tail(const std::string& path, DWORD offset) {
  const HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::vector<char> bytes;
  LARGE_INTEGER size{}, at{};
  at.QuadPart = offset;
  if (GetFileSizeEx(f, &size) && size.QuadPart > offset &&
      SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) {
    bytes.resize(static_cast<std::size_t>(size.QuadPart - offset));
    std::size_t done = 0;
    DWORD got = 0;
    while (
        done < bytes.size() &&
        ReadFile(f, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr) &&
        got > 0)
      done += got;
    bytes.resize(done);
  }
  CloseHandle(f);
  return bytes;
}

// The routines of the program, in address order, each with the source file it came from.
// One walk over the image's symbol table, kept whole: the file symbols it meets name the
// source of the routines that follow them.
std::vector<symbol> read_symbols() {
  const HMODULE self = GetModuleHandleA(nullptr);
  const auto* base = reinterpret_cast<const unsigned char*>(self);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_FILE_HEADER& header = nt->FileHeader;
  if (header.PointerToSymbolTable == 0 || header.NumberOfSymbols == 0) return {};
  const std::vector<char> tail = file_tail(module_path(self), header.PointerToSymbolTable);
  const std::size_t table_size = std::size_t{header.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
  if (tail.size() < table_size) return {};
  const char* strings = tail.data() + table_size;
  const std::size_t strings_size = tail.size() - table_size;
  const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);

  std::vector<symbol> out;
  std::string source;
  for (DWORD i = 0; i < header.NumberOfSymbols; ++i) {
    IMAGE_SYMBOL s;
    std::memcpy(&s, tail.data() + std::size_t{i} * IMAGE_SIZEOF_SYMBOL, sizeof s);
    const char* aux = tail.data() + (std::size_t{i} + 1) * IMAGE_SIZEOF_SYMBOL;
    const DWORD aux_count = std::min<DWORD>(s.NumberOfAuxSymbols, header.NumberOfSymbols - i - 1);
    i += aux_count;
    if (s.StorageClass == IMAGE_SYM_CLASS_FILE) {
      // The linker keeps each object's symbols together, behind the name of its source.
      const std::string name(aux, aux_count * IMAGE_SIZEOF_SYMBOL);
      source = source_stem(name.c_str());
      continue;
    }
    const bool routine =
        ISFCN(s.Type) && s.SectionNumber > 0 && s.SectionNumber <= header.NumberOfSections &&
        (s.StorageClass == IMAGE_SYM_CLASS_EXTERNAL || s.StorageClass == IMAGE_SYM_CLASS_STATIC);
    if (!routine) continue;
    std::string name;
    if (s.N.Name.Short != 0) {
      name.assign(reinterpret_cast<const char*>(s.N.ShortName),
                  strnlen(reinterpret_cast<const char*>(s.N.ShortName), 8));
    } else if (s.N.Name.Long < strings_size) {
      name.assign(strings + s.N.Name.Long,
                  strnlen(strings + s.N.Name.Long, strings_size - s.N.Name.Long));
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(base) +
                                   sections[s.SectionNumber - 1].VirtualAddress + s.Value;
    out.push_back({address, std::move(name), source});
  }
  std::sort(out.begin(), out.end(),
            [](const symbol& a, const symbol& b) { return a.address < b.address; });
  return out;
}

const symbol* routine_at(std::uintptr_t pc) {
  static const std::vector<symbol> symbols = read_symbols();
  const auto after =
      std::upper_bound(symbols.begin(), symbols.end(), pc,
                       [](std::uintptr_t p, const symbol& s) { return p < s.address; });
  return after == symbols.begin() ? nullptr : &*(after - 1);
}

std::string image_name(HMODULE m) {
  const std::string path = module_path(m);
  return path.empty() ? "?" : path.substr(path.find_last_of("/\\") + 1);
}

}  // namespace

namespace win32 {

std::size_t unwind_frames(CONTEXT& context, std::span<std::uintptr_t> into) {
  std::size_t n = 0;
  for (bool innermost = true; n < into.size() && context.Rip != 0; innermost = false) {
    const DWORD64 pc = context.Rip;
    const DWORD64 sp = context.Rsp;
    // Outer frames are return addresses, one past the call they belong to.
    into[n++] = innermost ? pc : pc - 1;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION f = RtlLookupFunctionEntry(innermost ? pc : pc - 1, &image_base, nullptr);
    if (f != nullptr) {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, pc, f, &context, &handler_data, &establisher,
                       nullptr);
    } else {
      // A routine without unwind data keeps nothing on the stack but its return address.
      MEMORY_BASIC_INFORMATION m{};
      if (VirtualQuery(reinterpret_cast<void*>(sp), &m, sizeof m) == 0 || m.State != MEM_COMMIT)
        break;
      context.Rip = *reinterpret_cast<const DWORD64*>(sp);
      context.Rsp = sp + 8;
    }
    if (context.Rsp <= sp) break;  // no progress: the stack makes no more sense
  }
  return n;
}

}  // namespace win32

std::size_t capture_frames(std::span<std::uintptr_t> into, int skip) {
  if (into.empty()) return 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 0xFFFF));
  const USHORT got = RtlCaptureStackBackTrace(static_cast<DWORD>(skip) + 1, want,
                                              reinterpret_cast<void**>(into.data()), nullptr);
  // Each is a return address, one past the call it belongs to.
  for (USHORT i = 0; i < got; ++i) --into[i];
  return got;
}

namespace {

void describe_named(std::uintptr_t pc, void (*each)(const frame_line& f, void* data), void* data) {
  HMODULE m = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<const char*>(pc), &m);
  frame_line line{m != nullptr ? image_name(m) : std::string("?"), "Unknown", {}, pc, 0};
  if (m != nullptr && m == GetModuleHandleA(nullptr)) {
    if (const symbol* s = routine_at(pc)) {
      line.routine = demangled(s->name.c_str());
      line.source = s->source;
    }
  } else if (m != nullptr) {
    // Where no name is known, the place in the image still tells where the call was.
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%llx",
                  static_cast<unsigned long long>(pc - reinterpret_cast<std::uintptr_t>(m)));
    line.routine = offset;
  }
  each(line, data);
}

}  // namespace

void describe_frame(std::uintptr_t pc, void (*each)(const frame_line& f, void* data), void* data) {
  try {
    describe_named(pc, each, data);
    return;
  } catch (const std::bad_alloc&) {
  }
  // Where the names find no memory, the frame is shown by its address; these texts are
  // short enough to be kept in place.
  each(frame_line{"Unknown", "Unknown", "Unknown", pc, 0}, data);
}

}  // namespace textio::platform
