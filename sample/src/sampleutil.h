/*
 * Declares the utility library's interface: SAMPLEUTIL_V2 selects the buffer size, util_add's
 * argument types and the final function, and SAMPLEUTIL_NEW_API adds util_new_api.
 */
#ifndef SAMPLEUTIL_H
#define SAMPLEUTIL_H

#ifdef SAMPLEUTIL_V2
#define SAMPLEUTIL_LIMIT 32
#else
#define SAMPLEUTIL_LIMIT 16
#endif

struct util_buffer {
    int size;
    char data[SAMPLEUTIL_LIMIT];
};

#ifdef SAMPLEUTIL_V2
long util_add(long a, long b);
#else
int util_add(int a, int b);
#endif
int util_fill(struct util_buffer *buffer, char c);
#ifdef SAMPLEUTIL_NEW_API
int util_new_api(void);
#endif
#ifndef SAMPLEUTIL_V2
int util_old_only(int value);
#else
int util_scale(long value, int factor);
#endif

#endif
