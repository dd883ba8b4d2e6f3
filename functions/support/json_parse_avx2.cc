// The JSON tree builder for processors with AVX2 (simdjson's "haswell"
// kernels, which carry their own target attributes: no special compiler
// flags, and it runs only where the processor supports it).
#define SIMDJSON_BUILTIN_IMPLEMENTATION haswell
#define PARSE_FN parseAvx2
#include "functions/support/json_parse_builder.inc"
