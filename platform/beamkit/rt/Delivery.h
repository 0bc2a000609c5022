#pragma once

namespace beamkit::rt {

// What a primitive's setup declared of the shadow rays that reach it unoccluded (see Deliver in
// vm/Bytecode.h): they add `components` words of their ray attribute `attribute` (the program's
// index), found from payload word `word` on in a frame, to `attachment`, and nothing else.
struct Delivery
{
    int attachment = -1;
    int attribute = -1;
    int word = -1; // set for a frame
    int components = 0;
};

}
