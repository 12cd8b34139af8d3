// Anchor for the benchmarks' shared precompiled headers.
