/*
 * Keeps a separate random generator for each thread.
 */
#include "kelvo/toolkit/noise.h"

namespace {

thread_local KVRandGenerator t_generator;

}  // namespace

// Seeds the calling thread only; other threads keep their state.
void KVSrand(std::uint32_t seed) { t_generator.state = seed; }

int KVRand() { return t_generator.Next(); }

std::uint32_t KVRandState() { return t_generator.state; }
