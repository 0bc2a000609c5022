/*
 * Test controls of the Beamkit runtime. Not part of the runtime's interface: only test programs
 * include this, to make the runtime's own failure paths happen on purpose.
 */
#ifndef BEAMKIT_BK_TEST_H
#define BEAMKIT_BK_TEST_H

#include "beamkit/bk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The next `count` storage allocations (buffer data, texture images, new objects, contexts) fail
 * as if memory were exhausted: the call raises BK_OUT_OF_MEMORY (a context is not created).
 * 0 ends the failures. */
BKAPI void bkTestFailAllocations(BKint count);

/* The next `count` calls of bkCompileShader fail with a log, whatever the source. */
BKAPI void bkTestFailCompiles(BKint count);

/* The next `count` calls of bkTexImage2D that give a texture an image fail as if memory were
 * exhausted (BK_OUT_OF_MEMORY), also those in client storage (a frame buffer's attachments), which
 * allocate nothing. 0 ends the failures. */
BKAPI void bkTestFailTextureImages(BKint count);

/* Called inside every bkRenderFrame on the rendering thread, after pending errors were handed to
 * the notification callback and before the frame's work; lets a test stop a frame from another
 * thread while it runs. NULL removes the hook. */
typedef void (*BKtestFrameHook)(void* user);
BKAPI void bkTestSetFrameHook(BKtestFrameHook hook, void* user);

/* Called on the worker thread in each tile of a frame, after its frame program ran on every
 * pixel and before its rays are traced; lets a test stop a frame while a tile is under way.
 * NULL removes the hook. */
typedef void (*BKtestTileHook)(void* user);
BKAPI void bkTestSetTileHook(BKtestTileHook hook, void* user);

/* bkGetString(BK_VERSION) answers `version` in place of the runtime's own ("1.4.0"), for tests of
 * callers that check the version; NULL restores the runtime's own. */
BKAPI void bkTestSetVersionString(const BKchar* version);
/* With `hide` nonzero bkGetString(BK_VERSION) answers NULL; 0 undoes it. */
BKAPI void bkTestHideVersionString(BKboolean hide);

/* Lowers the filter-table size limit (BK_MAX_FILTER_TABLE_SIZE, and what BK_FILTER_TABLE_SIZE
 * accepts) to `size`, between 1 and the runtime's own limit; 0 restores the runtime's own. */
BKAPI void bkTestSetMaxFilterTableSize(BKint size);

/* With `on` nonzero every program runs in the interpreter, also where the runtime would run it as
 * native code; 0 restores the native code. */
BKAPI void bkTestUseInterpreter(BKboolean on);

/* The next `count` translations of linked programs into native code fail (where they would
 * succeed), so that those programs run in the interpreter. */
BKAPI void bkTestFailNativeTranslations(BKint count);

/* 1 when some program ran as native code since the last call, else 0; -1 where this process never
 * runs native code (no AVX-512, or BEAMKIT_JIT=0 in the environment). */
BKAPI BKint bkTestNativeCodeRan(void);

/* With `on` zero every hit reads its attributes and positions from the buffers themselves, also
 * where the runtime would read them from the per-triangle records it gathers from those buffers;
 * nonzero (the default) restores the records. Takes effect at the next frame. */
BKAPI void bkTestUseHitTables(BKboolean on);

/* Zero: a batch's hit inputs (attributes from the records, geometric normals, the varyings'
 * transforms) are computed four lanes at a time even where the processor has 512-bit registers;
 * nonzero (the default) restores those. Takes effect at the next frame. */
BKAPI void bkTestUseWideHitSteps(BKboolean on);

/* Zero: a ray leaving a face of a convex mesh has the face's plane worked out by the mesh's own
 * check, also where the per-triangle records keep it; nonzero (the default) restores reading it
 * from the records. The planes are the same either way. Takes effect at once. */
BKAPI void bkTestUseRecordedFaceAnswers(BKboolean on);

/* Zero: every ray keeps the mask bits of each convex mesh's instance it does not leave, also
 * where its line passes outside the ball about that instance; nonzero (the default) restores
 * leaving them out there, so that Embree does not walk that mesh for it. The hits are the same
 * either way. Takes effect at once. */
BKAPI void bkTestUseBoundingBalls(BKboolean on);

/* Zero: every sample spread by the pixel filter goes through the general loop over its
 * footprint's pixels; nonzero (the default) restores adding the footprints that lie within a
 * tile's buffer row by row. The sums are the same either way. Takes effect at once. */
BKAPI void bkTestUseFootprintSplats(BKboolean on);

/* Zero: the hits of a traced packet of rays are taken lane by lane, and a shaded batch's hits read
 * lane by lane by each step that needs them, even where the processor has 512-bit registers;
 * nonzero (the default) restores taking and reading all sixteen at once. The hits are the same
 * either way. Takes effect at the next frame. */
BKAPI void bkTestUseWidePacketHits(BKboolean on);

/* Zero: the rays of a whole packet join their targets' batches lane by lane, even where the
 * processor has 512-bit registers; nonzero (the default) restores joining each target's lanes at
 * once. The batches are the same either way. Takes effect at once. */
BKAPI void bkTestUseWideJoins(BKboolean on);

/* What `primitive` holds for the uniform `name` of the linked `program`, both objects of the
 * current context: up to `capacity` of its float values (float, vector and matrix uniforms;
 * matrices by columns) copied to `values`. Answers how many float values the uniform holds (0 for
 * a uniform of int values), or -1 when the primitive holds nothing for the program's uniform (an
 * unknown primitive, program or name, or a program the primitive never had values for). */
BKAPI BKint bkTestGetPrimitiveUniformfv(BKprimitive primitive, BKprogram program, const BKchar* name, BKsizei capacity,
                                        BKfloat* values);
/* The same for int values (int and bool uniforms and their vectors). */
BKAPI BKint bkTestGetPrimitiveUniformiv(BKprimitive primitive, BKprogram program, const BKchar* name, BKsizei capacity,
                                        BKint* values);
/* The buffer `primitive` binds to the uniform block `blockIndex` of `program`; NULL when none. */
BKAPI BKbuffer bkTestGetPrimitiveUniformBlock(BKprimitive primitive, BKprogram program, BKint blockIndex);

#ifdef __cplusplus
}
#endif

#endif
