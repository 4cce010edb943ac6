// The module's own operator new and delete, on the C heap, and the runtime's
// helpers that the standard containers call when a size cannot be allocated.
//
// The C++ runtime's versions throw, and with that bring the exception
// machinery, the exception classes and their strings, the unwinder and the
// name demangler of the terminate handler into every installer: more than the
// module's own code. The module is built without exceptions: a size that
// cannot be allocated is a fatal error, reported like any other failed
// allocation (checked_alloc). Linked into the module only; tests and tools
// keep the runtime's versions, so that sanitizers see their own.
#include <cstdlib>
#include <new>

#include "sys/error.h"

void* operator new(std::size_t size) {
  return checked_alloc(size);
}

void* operator new[](std::size_t size) {
  return checked_alloc(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete[](void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

// Called by the standard containers and strings where they would throw;
// declared in the runtime's own headers. The runtime defines them all in one
// object: code that comes to call another one (a "multiple definition" error
// at the module's link names it) needs it added here.
namespace std {

void __throw_bad_alloc() {
  report_out_of_memory();
}

void __throw_bad_array_new_length() {
  report_out_of_memory();
}

void __throw_length_error(const char*) {
  report_out_of_memory();
}

// A string index out of range or a string made from a null pointer: a fault
// of the module itself, not of its input.
void __throw_out_of_range_fmt(const char*, ...) {
  std::abort();
}

void __throw_logic_error(const char*) {
  std::abort();
}

}  // namespace std
