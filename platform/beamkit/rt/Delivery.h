#pragma once

namespace beamkit::rt {

// What a primitive's setup declared of the shadow rays that reach it unoccluded (see Deliver in
// vm/Bytecode.h): they add `components` words of the ray's payload, from `word` (once resolved
// for a frame; the setup's attribute index before), to `attachment`, and nothing else.
struct Delivery
{
    int attachment = -1;
    int word = -1;
    int components = 0;
};

}
