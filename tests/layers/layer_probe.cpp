// Compiled by the layer tests with one module folder's include folders and
// definitions: includes the header ZV_PROBE_HEADER names, by name alone, as
// that folder's own sources include a header of another folder.
#define ZV_PROBE_STRING(name) #name
#define ZV_PROBE_QUOTED(name) ZV_PROBE_STRING(name)
#include ZV_PROBE_QUOTED(ZV_PROBE_HEADER)
