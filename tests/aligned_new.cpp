// tests/aligned_new.cpp - over-aligned objects on the heap of the Microsoft-ABI build: each at a
// multiple of its alignment, all of its size its own, and each given back.
//
// Run with no argument it creates and deletes, for each alignment, a row of plain
// objects and a row of objects with a virtual destructor, deleted through their
// base; it writes a line per row, or FAIL lines on stderr and exits 1. Run with
// --free-wrongly it gives the runtime's plain delete an object's own address, as
// a delete that forgot the block's start would, so that a test sees what the
// heap says of such a block (tests/aligned_new_test.sh).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <windows.h>

namespace {

constexpr int rowLength = 16;

// Each row goes through the runtime's aligned operator new only where the
// heap's own alignment is below the row's.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ < 16,
              "alignas(16) takes the plain operator new here");

// The bytes reach to the object's end, so that writing them writes all of it
// that a block given too little room would spill.
template <std::size_t Align>
struct Plain {
    alignas(Align) unsigned char bytes[2 * Align];
};

// Its deleting destructor, reached through the base's table, calls the delete.
struct Base {
    Base() = default;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    virtual ~Base() = default;
};

template <std::size_t Align>
struct Derived : Base {
    alignas(Align) unsigned char bytes[2 * Align] = {};
};

int failures = 0;

// A fault of the row's object INDEX, or of the whole row where INDEX is -1.
void fail(const char* row, int index, const char* what) {
    if (index < 0) {
        std::fprintf(stderr, "FAIL: %s: %s\n", row, what);
    } else {
        std::fprintf(stderr, "FAIL: %s: object %d %s\n", row, index, what);
    }
    ++failures;
}

// Windows checks each heap's blocks and what lies between them: an object that
// spills past its block overwrites the next block's header.
bool heapsIntact() {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    if (count == 0 || count > 64) {
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (HeapValidate(heaps[i], 0, nullptr) == FALSE) {
            return false;
        }
    }
    return true;
}

bool isAligned(const void* address, std::size_t align) {
    return reinterpret_cast<std::uintptr_t>(address) % align == 0;
}

// Creates a row of one kind, checks each object's address and bytes, and
// deletes them in the order of creation, each after its neighbours have been
// written.
template <typename Object, typename Release>
void row(const char* name, Release release) {
    Object* objects[rowLength] = {};
    for (int i = 0; i < rowLength; ++i) {
        objects[i] = new Object;
        std::memset(objects[i]->bytes, i + 1, sizeof objects[i]->bytes);
    }
    const std::size_t align = alignof(Object);
    for (int i = 0; i < rowLength; ++i) {
        const auto* start = static_cast<const unsigned char*>(static_cast<const void*>(objects[i]));
        if (objects[i]->bytes + sizeof objects[i]->bytes != start + sizeof(Object)) {
            fail(name, i, "has bytes after its array, which the row leaves unwritten");
        }
        if (!isAligned(objects[i], align) || !isAligned(objects[i]->bytes, align)) {
            fail(name, i, "is not at a multiple of its alignment");
        }
        for (const unsigned char byte : objects[i]->bytes) {
            if (byte != i + 1) {
                fail(name, i, "shares bytes with another");
                break;
            }
        }
    }
    if (!heapsIntact()) {
        fail(name, -1, "a heap does not validate: an object spills past its block");
    }
    for (Object* object : objects) {
        release(object);
    }
    if (!heapsIntact()) {
        fail(name, -1, "a heap does not validate after the deletes");
    }
    std::printf("%s: %d objects at multiples of %zu, each its own, each deleted\n", name, rowLength,
                align);
}

template <std::size_t Align>
void rows(const char* plainName, const char* derivedName) {
    row<Plain<Align>>(plainName, [](Plain<Align>* object) { delete object; });
    row<Derived<Align>>(derivedName, [](Derived<Align>* object) {
        Base* base = object;
        delete base;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--free-wrongly") == 0) {
        auto* object = new Plain<64>;
        ::operator delete(object);
        std::puts("freed an object's own address");
        return 0;
    }
    rows<16>("alignas(16)", "alignas(16), deleted through its base");
    rows<32>("alignas(32)", "alignas(32), deleted through its base");
    rows<4096>("alignas(4096)", "alignas(4096), deleted through its base");
    return failures == 0 ? 0 : 1;
}
