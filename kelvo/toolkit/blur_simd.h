#pragma once
// How the blurs' vector loops are built for AVX2 and for plain x86-64. GCC picks the copy when
// the module loads (an ifunc resolver, KELVO_CLONES); under clang and under the race detector,
// whose runtime cannot run before such a resolver, the copy is picked by a processor check on
// first call (KELVO_CPU_CHECK, HasAvx2).

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVO_NO_IFUNC 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KELVO_NO_IFUNC 1
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(KELVO_NO_IFUNC)
#define KELVO_CLONES __attribute__((target_clones("avx2", "default")))
#elif defined(__x86_64__)
#define KELVO_CPU_CHECK 1
#endif
#define KELVO_INLINE inline __attribute__((always_inline))
// Lambdas too, so that they are built for the copy that calls them.
#define KELVO_LAMBDA __attribute__((always_inline))

#if defined(KELVO_CPU_CHECK)
inline bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif
