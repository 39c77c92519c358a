/* A utility library in three builds: 1.0 (the target release's), 1.2 (the host's, which adds
   util_new_api) and 2.0 (an incompatible new upstream version for the ABI check). */
#include "sampleutil.h"

#ifdef SAMPLEUTIL_V2
long util_add(long a, long b) { return a + b; }
#else
int util_add(int a, int b) { return a + b; }
#endif

int util_fill(struct util_buffer *buffer, char c) {
    for (int i = 0; i < SAMPLEUTIL_LIMIT; ++i) buffer->data[i] = c;
    buffer->size = SAMPLEUTIL_LIMIT;
    return buffer->size;
}

#ifdef SAMPLEUTIL_NEW_API
int util_new_api(void) { return 42; }
#endif

#ifndef SAMPLEUTIL_V2
int util_old_only(int value) { return value * 2; }
#else
int util_scale(long value, int factor) { return (int)(value * factor); }
#endif
