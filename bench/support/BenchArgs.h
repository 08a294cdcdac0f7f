#pragma once
// Options of the benchmark programs' common main beyond Google Benchmark's own.
// --seconds S: the bound of each measurement, for programs whose measurements run for a time
// of their own (0 when not given: each keeps its default).
extern double vxBenchSeconds;
