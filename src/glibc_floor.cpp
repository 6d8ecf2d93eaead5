// Lets the library and pellacor-keygen, built on a new glibc, run on every glibc from 2.17 on.
//
// The C++ runtime and Crypto++ are linked in statically, but they were compiled against this
// machine's glibc, and so is our own code: left alone, the link records symbol versions as new as
// the glibc of the build machine, and the dynamic linker of an older system refuses the library
// ("version `GLIBC_2.3x' not found"). Each piece below replaces one such reference with one that
// glibc 2.17 already has, without adding a library to what the file needs (libc and libm only).
// The build links with --wrap for each wrapped name (CMakeLists.txt, pellacor_glibc_floor), so a
// call to NAME anywhere in the link lands in __wrap_NAME here, whichever file makes it; the two
// that glibc itself must not supply are defined here outright.
//
//   _dl_find_object (2.35)   GCC's static unwinder asks it for the unwind tables of each frame
//       while an exception propagates, and has no other way once it was built to use it. A stand-in
//       answers from dl_iterate_phdr (2.2.5), and answers for this library's own code from a copy
//       made on the first call: every exception the library throws is thrown and caught inside it,
//       so almost every lookup is that one, and a throw costs no more than with glibc's own lookup.
//   __libc_single_threaded (2.32)   libstdc++ reads it to skip atomic operations while a process
//       has one thread. A hidden definition that stays 0 keeps libstdc++ on its atomic paths, which
//       it must take anyway inside a JVM, where other threads always exist.
//   pthread_once, __pthread_key_create, pthread_mutex_trylock (2.34)   glibc 2.34 moved them from
//       libpthread into libc under a new version; the old version, which every glibc has, is the
//       same function. On a glibc older than 2.34 the old version is found in libpthread.so.0,
//       which every JVM has loaded and made global. The references are strong on purpose: where no
//       libpthread is in reach, loading fails and says which symbol is missing, rather than the
//       library running unlocked among threads it cannot see.
//   fstat (2.33)   before 2.33 glibc exported only __fxstat(version, fd, buf), which the headers
//       wrapped; it is still there and is what fstat was, with the same struct stat.
//   log, pow (2.29)   the versions of 2.29 only dropped the old error handling through matherr;
//       the results are the same.
//   explicit_bzero (2.25)   a memset that the compiler cannot remove, because an empty asm
//       statement that may read the memory follows it.
// pellacor-keygen, a program, needs a few more (the library calls none of them):
//   __libc_start_main (2.34)   the start code of a program built on 2.34 or later passes no
//       constructor function and leaves running the program's constructors to glibc, which older
//       glibc does not do. The wrapper passes a function that runs them (_init, then
//       .init_array), which every glibc calls when it is given one.
//   stat, lstat (2.33)   as fstat, through __xstat and __lxstat; fstat64 (2.33), through
//       __fxstat64.
//   getentropy (2.25), arc4random (2.36)   libstdc++'s random_device refers to them; the kernel's
//       getrandom answers both.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The oldest version of each symbol on this architecture: the first release for x86-64, 2.17 (the
// first release at all) for aarch64.
#if defined(__x86_64__)
#define PELLACOR_OLDEST_GLIBC "GLIBC_2.2.5"
#define PELLACOR_STAT_VERSION 1  // _STAT_VER_LINUX: the struct stat of the headers
#elif defined(__aarch64__)
#define PELLACOR_OLDEST_GLIBC "GLIBC_2.17"
#define PELLACOR_STAT_VERSION 0
#else
#error "the oldest glibc symbol versions are known for x86-64 and aarch64 only"
#endif

#define PELLACOR_HIDDEN __attribute__((visibility("hidden")))
#define PELLACOR_OLDEST(local, name) __asm__(".symver " #local "," #name "@" PELLACOR_OLDEST_GLIBC)

extern "C" {

// ---- the old versions called ----
int oldest_pthread_once(pthread_once_t*, void (*)());
int oldest_pthread_key_create(pthread_key_t*, void (*)(void*));
int oldest_pthread_mutex_trylock(pthread_mutex_t*);
int oldest_fxstat(int, int, struct stat*);
int oldest_xstat(int, const char*, struct stat*);
int oldest_lxstat(int, const char*, struct stat*);
int oldest_fxstat64(int, int, struct stat64*);
int oldest_libc_start_main(int (*)(int, char**, char**), int, char**, void (*)(int, char**, char**),
                           void (*)(), void (*)(), void*);
double oldest_log(double);
double oldest_pow(double, double);
PELLACOR_OLDEST(oldest_pthread_once, pthread_once);
PELLACOR_OLDEST(oldest_pthread_key_create, __pthread_key_create);
PELLACOR_OLDEST(oldest_pthread_mutex_trylock, pthread_mutex_trylock);
PELLACOR_OLDEST(oldest_fxstat, __fxstat);
PELLACOR_OLDEST(oldest_xstat, __xstat);
PELLACOR_OLDEST(oldest_lxstat, __lxstat);
PELLACOR_OLDEST(oldest_fxstat64, __fxstat64);
PELLACOR_OLDEST(oldest_libc_start_main, __libc_start_main);
PELLACOR_OLDEST(oldest_log, log);
PELLACOR_OLDEST(oldest_pow, pow);

// ---- libstdc++ ----
PELLACOR_HIDDEN char __libc_single_threaded = 0;

// ---- threads ----
PELLACOR_HIDDEN int __wrap_pthread_once(pthread_once_t* once, void (*init)()) {
    return oldest_pthread_once(once, init);
}

PELLACOR_HIDDEN int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    return oldest_pthread_key_create(key, destructor);
}

PELLACOR_HIDDEN int __wrap_pthread_mutex_trylock(pthread_mutex_t* mutex) {
    return oldest_pthread_mutex_trylock(mutex);
}

// ---- files, maths, memory ----
PELLACOR_HIDDEN int __wrap_fstat(int fd, struct stat* status) {
    return oldest_fxstat(PELLACOR_STAT_VERSION, fd, status);
}

PELLACOR_HIDDEN int __wrap_stat(const char* path, struct stat* status) {
    return oldest_xstat(PELLACOR_STAT_VERSION, path, status);
}

PELLACOR_HIDDEN int __wrap_lstat(const char* path, struct stat* status) {
    return oldest_lxstat(PELLACOR_STAT_VERSION, path, status);
}

PELLACOR_HIDDEN int __wrap_fstat64(int fd, struct stat64* status) {
    return oldest_fxstat64(PELLACOR_STAT_VERSION, fd, status);
}

PELLACOR_HIDDEN double __wrap_log(double x) { return oldest_log(x); }

PELLACOR_HIDDEN double __wrap_pow(double x, double y) { return oldest_pow(x, y); }

PELLACOR_HIDDEN void __wrap_explicit_bzero(void* memory, size_t size) {
    std::memset(memory, 0, size);
    __asm__ __volatile__("" : : "r"(memory) : "memory");
}

PELLACOR_HIDDEN int __wrap_getentropy(void* buffer, size_t size) {
    if (size > 256) {
        errno = EIO;
        return -1;
    }
    auto* next = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        long got = syscall(SYS_getrandom, next, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        next += got;
        size -= static_cast<size_t>(got);
    }
    return 0;
}

PELLACOR_HIDDEN uint32_t __wrap_arc4random() {
    uint32_t value;
    if (__wrap_getentropy(&value, sizeof value) != 0) std::abort();  // it cannot report a failure
    return value;
}

// ---- a program's start ----
// What glibc runs for a program it is handed no constructor function for, in the same order.
extern void _init();
extern void (*__init_array_start[])(int, char**, char**) PELLACOR_HIDDEN __attribute__((weak));
extern void (*__init_array_end[])(int, char**, char**) PELLACOR_HIDDEN __attribute__((weak));

static void run_constructors(int argc, char** argv, char** environment) {
    _init();
    for (auto* constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
        (*constructor)(argc, argv, environment);
    }
}

PELLACOR_HIDDEN int __wrap___libc_start_main(int (*main)(int, char**, char**), int argc,
                                             char** argv, void (*init)(int, char**, char**),
                                             void (*fini)(), void (*rtld_fini)(), void* stack_end) {
    return oldest_libc_start_main(main, argc, argv, init != nullptr ? init : run_constructors, fini,
                                  rtld_fini, stack_end);
}

}  // extern "C"

// ---- the unwinder's object lookup ----
namespace {

struct Found {
    uintptr_t pc;
    dl_find_object* result;
};

// Fills in the object whose loaded segments hold found->pc, as glibc's _dl_find_object does:
// the bounds of its mapping and its PT_GNU_EH_FRAME segment (the unwind table's index).
int fill_if_holds(dl_phdr_info* info, size_t, void* data) {
    auto* found = static_cast<Found*>(data);
    bool holds = false;
    uintptr_t start = UINTPTR_MAX, end = 0;
    const void* eh_frame = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            uintptr_t after = begin + segment.p_memsz;
            if (found->pc >= begin && found->pc < after) holds = true;
            if (begin < start) start = begin;
            if (after > end) end = after;
        } else if (segment.p_type == PT_GNU_EH_FRAME) {
            eh_frame = reinterpret_cast<const void*>(begin);
        }
    }
    if (!holds) return 0;
    std::memset(found->result, 0, sizeof *found->result);
    found->result->dlfo_map_start = reinterpret_cast<void*>(start);
    found->result->dlfo_map_end = reinterpret_cast<void*>(end);
    found->result->dlfo_eh_frame = const_cast<void*>(eh_frame);
    return 1;
}

int look_up(uintptr_t pc, dl_find_object* result) {
    Found found{pc, result};
    return dl_iterate_phdr(fill_if_holds, &found) != 0 ? 0 : -1;
}

// This library's own answer, made by the first call that gets to it; until then, and in calls
// that meet another one making it, the answer comes from the full search.
dl_find_object own_object;
enum : int { unknown, making, known };
std::atomic<int> own_object_state{unknown};

}  // namespace

extern "C" PELLACOR_HIDDEN int _dl_find_object(void* pc, dl_find_object* result) noexcept {
    auto address = reinterpret_cast<uintptr_t>(pc);
    int state = own_object_state.load(std::memory_order_acquire);
    if (state == unknown && own_object_state.compare_exchange_strong(state, making)) {
        bool found = look_up(reinterpret_cast<uintptr_t>(&fill_if_holds), &own_object) == 0;
        state = found ? known : unknown;
        own_object_state.store(state, std::memory_order_release);
    }
    if (state == known && address >= reinterpret_cast<uintptr_t>(own_object.dlfo_map_start) &&
        address < reinterpret_cast<uintptr_t>(own_object.dlfo_map_end)) {
        *result = own_object;
        return 0;
    }
    return look_up(address, result);
}
