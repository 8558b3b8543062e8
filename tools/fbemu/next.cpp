/*
 * Finds the definition in objects that follow this one in search order.
 */
#include "next.h"

#include <dlfcn.h>

namespace fbemu {

void* ResolveNext(const char* name) { return dlsym(RTLD_NEXT, name); }

}  // namespace fbemu
