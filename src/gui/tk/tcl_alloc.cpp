// Tcl's memory (ckalloc: Tk's widget records, canvas items, bindings, strings of values)
// comes from the C library's allocator instead of Tcl's own per-thread one.
//
// Tcl's threaded build hands out memory in power-of-two buckets cut from 16 KB blocks
// that it keeps for good: the window's many small Tk records cost it about half as much
// again as they need, and what the splash and the building of the main screen freed stays
// with Tcl. The C library's allocator fits each size and gives freed memory back to the
// process (malloc_trim at the main window). Tcl calls these three entry points through
// its procedure linkage table, so the program's definitions take their place for every
// caller; Tcl's objects keep their own cache.
#include <cstdlib>

extern "C" {

char* TclpAlloc(unsigned int size) { return static_cast<char*>(std::malloc(size)); }

void TclpFree(char* ptr) { std::free(ptr); }

char* TclpRealloc(char* ptr, unsigned int size) { return static_cast<char*>(std::realloc(ptr, size)); }

}  // extern "C"
