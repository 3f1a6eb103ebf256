// runtime/runtime.cpp - the pieces of Microsoft's C++ runtime that the program needs and
// msvcrt.dll lacks.
#include <cstddef>
#include <new>

// msvcrt.dll's own handler setting: its handler takes the size asked for and
// returns non-zero to have operator new try again, 0 to give up with null.
int (*_set_new_handler(int (*handler)(std::size_t)))(std::size_t);

namespace {

std::new_handler installed = nullptr;

// A std::new_handler frees memory, ends the process or throws; if it returns,
// operator new tries again, as the language says.
int callInstalled(std::size_t /*size*/) {
    installed();
    return 1;
}

}  // namespace

// msvcrt.dll's std::set_new_handler ignores its argument; this one installs it
// through the runtime's own setting, which its operator new calls.
std::new_handler std::set_new_handler(std::new_handler handler) noexcept {
    const std::new_handler previous = installed;
    installed = handler;
    _set_new_handler(handler != nullptr ? callInstalled : nullptr);
    return previous;
}

// Every class's type descriptor points at type_info's table, which Wine's
// msvcrt.dll does not export. Nothing here asks typeid or dynamic_cast, so no
// slot of it is ever called.
extern "C" const void* const typeInfoTable[1] __asm__("??_7type_info@@6B@");
extern "C" const void* const typeInfoTable[1] = {nullptr};

// The compiler refers to __fltused from every object that uses floating point,
// so that Microsoft's linker brings in its runtime's floating-point support.
// msvcrt.dll holds that support itself; only the name is wanted, never read.
extern "C" const int floatUsed __asm__("__fltused");
extern "C" const int floatUsed = 0;
