// The fuzz target's global allocation functions. 7-Zip sizes some buffers by
// what an archive header declares and relies on operator new throwing
// std::bad_alloc for impossible sizes, which it catches; ASan instead ends the
// process on such a request. These replacements give the normal behaviour,
// failing above 1 GiB as a 32-bit Windows process would, and allocate through
// malloc/free, which ASan still watches (only new/delete mismatch checks are
// lost, in this build alone). Every variant is replaced so that no pointer
// from here reaches the runtime's own delete.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t largestAllocation = std::size_t(1) << 30;

void* allocate(std::size_t size, std::size_t alignment, bool nothrow)
{
    void* p = nullptr;
    if (size <= largestAllocation) {
        if (alignment <= alignof(std::max_align_t))
            p = std::malloc(size ? size : 1);
        else if (posix_memalign(&p, alignment, size ? size : 1) != 0)
            p = nullptr;
    }
    if (!p && !nothrow)
        throw std::bad_alloc();
    return p;
}

constexpr std::size_t plain = alignof(std::max_align_t);

} // namespace

void* operator new(std::size_t n) { return allocate(n, plain, false); }
void* operator new[](std::size_t n) { return allocate(n, plain, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, plain, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, plain, true); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(n, std::size_t(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(n, std::size_t(a), true);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
