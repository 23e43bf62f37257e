// Loops over many rays or pixels, compiled twice: for machines with AVX2, which take twice as
// many values an instruction, and for any x86-64; the loader picks one. The AVX2 target does not
// include FMA, so every operation rounds as in the other and results are the same bits on
// every machine.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TAMRIX_WIDE_LOOP [[gnu::target_clones("avx2", "default")]]
#else
#define TAMRIX_WIDE_LOOP
#endif
