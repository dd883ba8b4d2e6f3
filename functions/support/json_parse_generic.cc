// The JSON tree builder for any x86-64 or other processor.
#define SIMDJSON_BUILTIN_IMPLEMENTATION fallback
#define PARSE_FN parseGeneric
#include "functions/support/json_parse_builder.inc"
