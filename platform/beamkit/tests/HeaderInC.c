/* The interface is a C interface: this file is compiled as C and drives a context through it. */

#include "beamkit/bk.h"
#include "beamkit/bkTest.h"

#include <string.h>

int BkCreateContextFromC(void)
{
    static const BKint64 attributes[] = {9, 1, 6, 1, 10, 1, 12, 1, 0};
    BKcontext context = BeamkitCreateContext(attributes, NULL, NULL);
    BKbuffer buffer = NULL;
    BKprimitive primitive = 0;
    const BKchar* version;
    int ok;
    if (!context || !BeamkitSetCurrentContext(context))
        return 0;
    bkGenBuffers(1, &buffer);
    bkBindBuffer(BK_ARRAY_BUFFER, buffer);
    bkGenPrimitives(1, &primitive);
    version = bkGetString(BK_VERSION);
    ok = version != NULL && strncmp(version, "1.4", 3) == 0 && bkGetBuffer(BK_ARRAY_BUFFER_BINDING) == buffer &&
         primitive != 0 && bkGetError() == BK_NO_ERROR;
    BeamkitSetCurrentContext(NULL);
    BeamkitDestroyContext(context);
    return ok;
}
