/* The application's own library, shipped inside its package. */
#include <stdio.h>

void greet(const char *who) { printf("hello, %s\n", who); }
