#pragma once

// Failures that tests ask for through beamkit/bkTest.h.

namespace beamkit::api {

// True when the test hook asked this allocation to fail (consumes one requested failure).
bool ShouldFailAllocation();
bool ShouldFailCompile();
bool ShouldFailTextureImage();
void RunFrameHook();
void RunTileHook();
// The version text bkGetString answers: `own` unless a test replaced or hid it.
const char* VersionString(const char* own);
// The filter-table size limit: `own` unless a test lowered it.
int MaxFilterTableSize(int own);

}
