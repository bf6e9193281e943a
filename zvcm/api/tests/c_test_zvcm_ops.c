/* A C program built only against libzvcm.so and its public header: the
 * customized-operator exports answer without a device and for null sets.
 * Exit status 0 when every answer is the expected one. */
#include <stdio.h>

#include "zvcm.h"

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "unexpected answer: %s\n", what);
        ++failures;
    }
}

int main(void) {
    zvcmOpInfo h = NULL;
    char buf[8] = "abc";
    expect(zvcmLoadCustomizedOps("/nonexistent/op", &h) == 101013u && h == NULL, "load without a device");
    expect(zvcmLoadCustomizedOps("/nonexistent/op", NULL) == 101011u, "load into null");
    expect(zvcmGetElfOpInfo(&h) == 200012u, "registry without a device");
    expect(zvcmGetElfOpInfo(NULL) == 101011u, "registry into null");
    expect(zvcmOpInfoGetOpCount(NULL) == -1, "count of a null set");
    expect(zvcmOpInfoGetOpDevice(NULL) == -1, "device of a null set");
    expect(zvcmOpInfoDestroyOp(NULL) == 101001u, "destroy a null set");
    expect(zvcmOpInfoGetOpNameByIndex(NULL, 0, buf, sizeof buf) == 101001u && buf[0] == 'a', "name in a null set");
    expect(zvcmOpInfoIsValid(NULL, "x") == 0, "valid in a null set");
    expect(zvcmOpInfoGetOpAddress(NULL, "x") == 0, "address in a null set");
    expect(zvcmOpInfoDelete(NULL) == 0, "delete a null set");
    return failures == 0 ? 0 : 1;
}
