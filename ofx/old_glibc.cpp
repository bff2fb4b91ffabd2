// What lets the bundle load with an older C library than the one it was built with. The C++
// runtime is linked in (ofx/CMakeLists.txt), and it and the bundle's own code reach for the newest
// versions of a few C library functions: the thread and dynamic-loader calls that glibc 2.34
// moved into libc under new versions, the stat family of 2.33, and two names that no older
// glibc has at all. The linker sends every reference to those calls here (--wrap); each goes on to
// the oldest version of the same function, which every glibc since 2.2.5 keeps, and the two
// missing names get definitions of the bundle's own. pow keeps its 2.29 version: the older one
// reports errors its own way, and a tool's result must not change with the machine's library.
//
// No C library header is included: these are the functions' own names, declared as they are.
#include <cstddef>
#include <cstdint>

extern "C" {

struct stat;
typedef unsigned long pthread_t;
union pthread_attr_t;
typedef unsigned int pthread_key_t;
typedef int pthread_once_t;
union pthread_rwlock_t;
typedef struct {
  const char* dli_fname;
  void* dli_fbase;
  const char* dli_sname;
  void* dli_saddr;
} Dl_info;

#define KESTRIN_OLD(ret, name, params, version) \
  ret kestrin_old_##name params;                \
  __asm__(".symver kestrin_old_" #name "," #name "@" version);

KESTRIN_OLD(int, pthread_create, (pthread_t*, const pthread_attr_t*, void* (*)(void*), void*),
            "GLIBC_2.2.5")
KESTRIN_OLD(int, pthread_join, (pthread_t, void**), "GLIBC_2.2.5")
KESTRIN_OLD(int, pthread_detach, (pthread_t), "GLIBC_2.2.5")
KESTRIN_OLD(int, pthread_once, (pthread_once_t*, void (*)()), "GLIBC_2.2.5")
KESTRIN_OLD(int, pthread_key_create, (pthread_key_t*, void (*)(void*)), "GLIBC_2.2.5")
KESTRIN_OLD(int, pthread_key_delete, (pthread_key_t), "GLIBC_2.2.5")
KESTRIN_OLD(void*, pthread_getspecific, (pthread_key_t), "GLIBC_2.2.5")
KESTRIN_OLD(int, pthread_setspecific, (pthread_key_t, const void*), "GLIBC_2.2.5")
KESTRIN_OLD(int, pthread_rwlock_rdlock, (pthread_rwlock_t*), "GLIBC_2.2.5")
KESTRIN_OLD(int, pthread_rwlock_wrlock, (pthread_rwlock_t*), "GLIBC_2.2.5")
KESTRIN_OLD(int, pthread_rwlock_unlock, (pthread_rwlock_t*), "GLIBC_2.2.5")
KESTRIN_OLD(void*, dlopen, (const char*, int), "GLIBC_2.2.5")
KESTRIN_OLD(char*, dlerror, (), "GLIBC_2.2.5")
KESTRIN_OLD(int, dladdr, (const void*, Dl_info*), "GLIBC_2.2.5")
KESTRIN_OLD(int, __xstat, (int, const char*, struct stat*), "GLIBC_2.2.5")
KESTRIN_OLD(int, __lxstat, (int, const char*, struct stat*), "GLIBC_2.2.5")
KESTRIN_OLD(int, __fxstat64, (int, int, struct stat*), "GLIBC_2.2.5")
KESTRIN_OLD(int, getentropy, (void*, size_t), "GLIBC_2.25")

#define KESTRIN_WRAP(ret, name, params, args)                      \
  __attribute__((visibility("hidden"))) ret __wrap_##name params { \
    return kestrin_old_##name args;                                \
  }

KESTRIN_WRAP(int, pthread_create,
             (pthread_t * t, const pthread_attr_t* a, void* (*f)(void*), void* p), (t, a, f, p))
KESTRIN_WRAP(int, pthread_join, (pthread_t t, void** r), (t, r))
KESTRIN_WRAP(int, pthread_detach, (pthread_t t), (t))
KESTRIN_WRAP(int, pthread_once, (pthread_once_t * o, void (*f)()), (o, f))
KESTRIN_WRAP(int, pthread_key_create, (pthread_key_t * k, void (*d)(void*)), (k, d))
KESTRIN_WRAP(int, pthread_key_delete, (pthread_key_t k), (k))
KESTRIN_WRAP(void*, pthread_getspecific, (pthread_key_t k), (k))
KESTRIN_WRAP(int, pthread_setspecific, (pthread_key_t k, const void* v), (k, v))
KESTRIN_WRAP(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
KESTRIN_WRAP(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
KESTRIN_WRAP(int, pthread_rwlock_unlock, (pthread_rwlock_t * l), (l))
KESTRIN_WRAP(void*, dlopen, (const char* f, int m), (f, m))
KESTRIN_WRAP(char*, dlerror, (), ())
KESTRIN_WRAP(int, dladdr, (const void* a, Dl_info* i), (a, i))

// The stat calls as glibc before 2.33 exported them, with the structure version of x86-64.
constexpr int kStatVersion = 1;
__attribute__((visibility("hidden"))) int __wrap_stat(const char* path, struct stat* st) {
  return kestrin_old___xstat(kStatVersion, path, st);
}
__attribute__((visibility("hidden"))) int __wrap_lstat(const char* path, struct stat* st) {
  return kestrin_old___lxstat(kStatVersion, path, st);
}
__attribute__((visibility("hidden"))) int __wrap_fstat64(int fd, struct stat* st) {
  return kestrin_old___fxstat64(kStatVersion, fd, st);
}

// glibc 2.32's flag that lets the C++ runtime skip atomic operations in a process with one
// thread; never set here, so they are always done, as before 2.32.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

// glibc 2.36's random words, for std::random_device: from the kernel's generator (getentropy,
// glibc 2.25), as glibc's own are.
__attribute__((visibility("hidden"))) uint32_t arc4random(void) {
  uint32_t word = 0;
  while (kestrin_old_getentropy(&word, sizeof word) != 0) {
  }
  return word;
}

}  // extern "C"
