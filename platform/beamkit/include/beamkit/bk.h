/*
 * Beamkit: a progressive ray-tracing runtime with a GL-style C interface.
 *
 * Contexts. Every bk* call acts on the calling thread's current context
 * (BeamkitSetCurrentContext); without one a call does nothing and returns 0 or NULL. One context
 * may be current on several threads; calls on it are serialised.
 *
 * Errors. The first error raised stays pending until bkGetError reads it; later ones are dropped.
 * bkRenderFrame first hands a pending error to the notification callback and clears it, so that
 * the error register after a frame describes that frame only. BK_FRAME_STOPPED ends a frame that
 * BeamkitStopContext stopped, and a mipmap chain that its caller's stop query stopped.
 *
 * Handles. 0 / NULL means none; binding it unbinds. A deleted object's handle never dangles: using
 * it raises BK_INVALID_OPERATION, deleting it again does nothing. A shader deleted while attached
 * to a program stays fully usable until the last program lets go of it. Handles of another context
 * or of nothing raise BK_INVALID_VALUE.
 *
 * Primitives. A primitive holds geometry (per-attribute vertex and index buffers and the index
 * count of its draw), its flags and transform, the program it uses and, per program, the uniform
 * values and uniform-block buffers set while it was bound. Primitive 0 is the context's default
 * primitive: it cannot be deleted and carries the frame program and its uniforms. Geometry calls
 * may come in any order; the scene is assembled when a frame starts.
 *
 * Locations. Every uniform, uniform block and attribute a program declares has a location, used
 * or not; an array takes consecutive uniform locations, "name[i]" names element i. Any set at
 * location (or block index) -1 is silently ignored.
 *
 * Strings returned by the runtime belong to it; they stay valid until the object they describe
 * changes that string or is deleted.
 */
#ifndef BEAMKIT_BK_H
#define BEAMKIT_BK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BKAPI __attribute__((visibility("default")))

/* ---------------------------------------------------------------------------------------------
 * Types
 * ------------------------------------------------------------------------------------------- */
typedef unsigned int BKenum;
typedef unsigned int BKbitfield;
typedef unsigned char BKboolean;
typedef int BKint;
typedef int BKsizei;
typedef float BKfloat;
typedef double BKdouble;
typedef int64_t BKint64;
typedef ptrdiff_t BKintptr;
typedef ptrdiff_t BKsizeiptr;
typedef char BKchar;

typedef void* BKcontext;
typedef struct BKbufferObject* BKbuffer;
typedef struct BKtextureObject* BKtexture;
typedef struct BKshaderObject* BKshader;
typedef struct BKprogramObject* BKprogram;
typedef struct BKframebufferObject* BKframebuffer;
/* Primitives are small integers; primitive 0 is the context's default primitive. */
typedef uint32_t BKprimitive;

/* Called with (code, 0, 0, text or NULL, user pointer given at context creation). */
typedef void (*BKnotificationCallback)(BKenum code, BKint value0, BKint value1, const BKchar* text, void* user);
/* Asked by a long call between its steps, with the context's lock held (so it calls no bk
 * function); nonzero stops the call. */
typedef BKboolean (*BKstopQuery)(void* user);

#define BK_FALSE 0
#define BK_TRUE 1

/* ---------------------------------------------------------------------------------------------
 * Enumerants
 * ------------------------------------------------------------------------------------------- */
/* Errors */
#define BK_NO_ERROR 0
#define BK_INVALID_ENUM 0x0500
#define BK_INVALID_VALUE 0x0501
#define BK_INVALID_OPERATION 0x0502
#define BK_OUT_OF_MEMORY 0x0505
#define BK_FRAME_STOPPED 0x0580

/* Notifications that are no errors (never in the error register), for the notification callback */
#define BK_PROGRAM_INTERPRETED 0x0590 /* bkLinkProgram: the program runs in the interpreter where native
                                         code was expected; the text names the program and the reason */
#define BK_GEOMETRY_LEFT_OUT 0x0591 /* bkRenderFrame: a primitive's triangles hold a vertex that is not a
                                       number or lies beyond +-1e17, or its transform carries it out of
                                       reach; what cannot be traced is left out and the rest renders.
                                       Told once per primitive until what it leaves out changes; the
                                       text names the primitive (and its name) and the count */

/* Context attribute keys (zero-terminated key/value list; unknown keys are ignored) */
#define BK_CONTEXT_ATTRIBUTE_END 0
#define BK_CONTEXT_THREADS 0x10400 /* rendering worker threads; 0 (default) = one per hardware thread */

/* Data types */
#define BK_BYTE 0x1400
#define BK_UNSIGNED_BYTE 0x1401
#define BK_SHORT 0x1402
#define BK_UNSIGNED_SHORT 0x1403
#define BK_INT 0x1404
#define BK_UNSIGNED_INT 0x1405
#define BK_FLOAT 0x1406

/* Strings */
#define BK_VERSION 0x1F02
#define BK_PROFILE 0x1030E

/* Buffers: targets, binding queries, usages, map access, parameters */
#define BK_ARRAY_BUFFER 0x8892
#define BK_ELEMENT_ARRAY_BUFFER 0x8893
#define BK_ARRAY_BUFFER_BINDING 0x8894
#define BK_ELEMENT_ARRAY_BUFFER_BINDING 0x8895
#define BK_PIXEL_PACK_BUFFER 0x88EB
#define BK_PIXEL_UNPACK_BUFFER 0x88EC
#define BK_PIXEL_PACK_BUFFER_BINDING 0x88ED
#define BK_PIXEL_UNPACK_BUFFER_BINDING 0x88EF
#define BK_UNIFORM_BLOCK_BUFFER 0x10122
#define BK_UNIFORM_BLOCK_BUFFER_BINDING 0x10123
#define BK_STREAM_DRAW 0x88E0
#define BK_STREAM_READ 0x88E1
#define BK_STREAM_COPY 0x88E2
#define BK_STATIC_DRAW 0x88E4
#define BK_STATIC_READ 0x88E5
#define BK_STATIC_COPY 0x88E6
#define BK_DYNAMIC_DRAW 0x88E8
#define BK_DYNAMIC_READ 0x88E9
#define BK_DYNAMIC_COPY 0x88EA
#define BK_READ_ONLY 0x88B8
#define BK_WRITE_ONLY 0x88B9
#define BK_READ_WRITE 0x88BA
#define BK_BUFFER_NAME 0x10113

/* Shaders and programs */
#define BK_RAY_SHADER 0x10200
#define BK_FRAME_SHADER 0x10201
#define BK_PREFIX_RAY_SHADER 0x10203
#define BK_VERTEX_SHADER 0x8B31
#define BK_COMPILE_STATUS 0x8B81
#define BK_LINK_STATUS 0x8B82
#define BK_SHADER_NAME 0x10115
#define BK_PROGRAM_NAME 0x10116
#define BK_SHADER_LOG 0x10117
#define BK_PROGRAM_LOG 0x10118
#define BK_SHADER_SOURCE 0x10119

/* Primitives */
#define BK_PRIMITIVE 0x10000
#define BK_PRIMITIVE_BINDING 0x10001
#define BK_PRIMITIVE_VISIBLE 0x10100
#define BK_PRIMITIVE_ANIMATION_HINT 0x10101
#define BK_PRIMITIVE_OCCLUDER 0x10102
#define BK_ANIMATION_HINT_DEFAULT 0x10106
#define BK_ANIMATION_HINT_DYNAMIC 0x10107
#define BK_ANIMATION_HINT_STATIC 0x10108
#define BK_PRIMITIVE_NAME 0x10111
#define BK_PRIMITIVE_OBJECT_TO_WORLD 0x10110
#define BK_CW 0x0900
#define BK_CCW 0x0901
#define BK_TRIANGLES 0x0004

/* Textures */
#define BK_TEXTURE_2D 0x0DE1
#define BK_TEXTURE_BINDING_2D 0x8069
#define BK_LUMINANCE 0x1909
#define BK_RGB 0x1907
#define BK_RGBA 0x1908
#define BK_TEXTURE_MAG_FILTER 0x2800
#define BK_TEXTURE_MIN_FILTER 0x2801
#define BK_TEXTURE_WRAP_S 0x2802
#define BK_TEXTURE_WRAP_T 0x2803
#define BK_NEAREST 0x2600
#define BK_LINEAR 0x2601
#define BK_NEAREST_MIPMAP_NEAREST 0x2700
#define BK_LINEAR_MIPMAP_NEAREST 0x2701
#define BK_NEAREST_MIPMAP_LINEAR 0x2702
#define BK_LINEAR_MIPMAP_LINEAR 0x2703
#define BK_CLAMP 0x2900
#define BK_REPEAT 0x2901
#define BK_CLAMP_TO_EDGE 0x812F
#define BK_MIRRORED_REPEAT 0x8370
#define BK_CLIENT_STORAGE 0x10330

/* Frame buffers */
#define BK_FRAMEBUFFER 0x8D40
#define BK_FRAMEBUFFER_BINDING 0x8CA6
#define BK_COLOR_ATTACHMENT0 0x8CE0
#define BK_MAX_COLOR_ATTACHMENTS 16
#define BK_ATTACHMENT_FILTER 0x10320
#define BK_ATTACHMENT_BLEND_MODE 0x10321
#define BK_BLEND_ADD 0x10322
#define BK_BLEND_MULTIPLY 0x10323
#define BK_BLEND_MIN 0x10324
#define BK_BLEND_MAX 0x10325
#define BK_COLOR_BUFFER_BIT 0x4000
#define BK_COLOR_ATTACHMENT0_BIT 0x8000 /* attachment i: BK_COLOR_ATTACHMENT0_BIT << i */

/* Frame parameters and limits. The filter table holds n x n weights (n = BK_FILTER_TABLE_SIZE) of
 * one quadrant of the pixel filter: entry [i * n + j] is the weight at offset (j, i) * radius / n
 * from the sample; a new size drops the table until one of that size is given. */
#define BK_MAX_RAY_DEPTH 0x10302
#define BK_RAY_DEPTH_LIMIT 0x10303
#define BK_FILTER_RADIUS 0x10310
#define BK_FILTER_TABLE_SIZE 0x10311
#define BK_FILTER_TABLE 0x10312
#define BK_MAX_FILTER_TABLE_SIZE 0x10315

/* The pixel subset a frame runs its frame program for; every other pixel of the viewport gets no
 * invocation at all (and so no accumulate, except what a filter spreads onto it from a neighbour).
 * A pixel (x, y), in attachment coordinates, runs when x - BK_PIXEL_OFFSET_X and
 * y - BK_PIXEL_OFFSET_Y are both multiples of BK_PIXEL_STRIDE (1 to 256, default 1; offsets 0 to
 * stride - 1, default 0) and, while a mask is set (bkFrameParameterTexture), the first component
 * of the mask's texel (x, y) is not zero; pixels outside the mask's extent run. The mask is read
 * in place at every frame; deleting it removes it. bkClear clears the pixels of the stride and
 * offsets alone (the mask does not restrict it). */
#define BK_PIXEL_STRIDE 0x10350
#define BK_PIXEL_OFFSET_X 0x10351
#define BK_PIXEL_OFFSET_Y 0x10352
#define BK_PIXEL_MASK 0x10353
/* 1: bkClear does not clear at once but records its clear (the attachments, the clear colour and
 * the pixel stride and offsets as they are at the call), and the next bkRenderFrame clears as it
 * writes its samples, saving a separate sweep over the attachments; the frame clears them even
 * when it stops or fails, and until it runs the attachments keep their values. Setting 0
 * (the default) clears what is still recorded at once; so do deleting a texture and giving one
 * a new image. */
#define BK_CLEAR_WITH_FRAME 0x10354
#define BK_MAX_PIXEL_STRIDE 256

/* Capabilities (bkGetBooleanv) */
#define BK_HARDWARE_ACCELERATED 0x8000
#define BK_DIFFERENTIALS_ENABLED 0x10340
#define BK_FILTERED_ACCUMULATES_ENABLED 0x10341

/* Statistics of the last frame and of the context */
#define BK_STAT_LAST_FRAME_MS 0x10305      /* double */
#define BK_STAT_TOTAL_FRAME_MS 0x10306     /* double */
#define BK_STAT_RAYS_PER_SECOND 0x10307    /* double */
#define BK_STAT_RAYS_TRACED 0x10308        /* int64 */
#define BK_STAT_FRAMES_RENDERED 0x10309    /* int */
#define BK_STAT_PRIMARY_RAYS 0x1030A       /* int64 */
#define BK_STAT_SHADOW_RAYS 0x1030B        /* int64 */
#define BK_STAT_SAMPLES_PER_PIXEL 0x1030C  /* float */
/* Emitted rays the tracer cannot take (a component of origin or direction that is not a number
 * or beyond +-1e9, a tmin that is not finite, a tmax that is not a number): they are not traced
 * and go on as misses. */
#define BK_STAT_RAYS_DROPPED 0x1030D       /* int64 */

/* ---------------------------------------------------------------------------------------------
 * Contexts
 * ------------------------------------------------------------------------------------------- */
BKAPI BKcontext BeamkitCreateContext(const BKint64* attributes, BKnotificationCallback callback, void* user);
BKAPI BKint BeamkitDestroyContext(BKcontext context);
/* Nonzero on success; NULL makes no context current. */
BKAPI BKint BeamkitSetCurrentContext(BKcontext context);
/* The calling thread's current context, NULL for none (one destroyed while current is still
 * answered until another is made current). */
BKAPI BKcontext BeamkitGetCurrentContext(void);
/* Safe from any thread: the frame in progress on that context ends early with BK_FRAME_STOPPED;
 * when no frame is in progress, the next frame does so at its start. BeamkitDestroyContext from
 * another thread stops the frame in progress the same way, and bkRenderFrame on a context that
 * was destroyed while current on the calling thread raises BK_FRAME_STOPPED (bkGetError still
 * answers there). */
BKAPI void BeamkitStopContext(BKcontext context);
BKAPI BKint BeamkitGetHardwareAcceleratorCount(void);

/* ---------------------------------------------------------------------------------------------
 * State and frames
 * ------------------------------------------------------------------------------------------- */
BKAPI BKenum bkGetError(void);
BKAPI const BKchar* bkGetString(BKenum name);
BKAPI void bkGetIntegerv(BKenum pname, BKint* data);
BKAPI void bkGetLongv(BKenum pname, BKint64* data);
BKAPI void bkGetFloatv(BKenum pname, BKfloat* data);
BKAPI void bkGetDoublev(BKenum pname, BKdouble* data);
BKAPI void bkGetBooleanv(BKenum pname, BKboolean* data);
BKAPI void bkViewport(BKint x, BKint y, BKsizei width, BKsizei height);
BKAPI void bkClearColor(BKfloat red, BKfloat green, BKfloat blue, BKfloat alpha);
BKAPI void bkClear(BKbitfield mask);
BKAPI void bkRenderFrame(void);
BKAPI void bkFrameParameter1i(BKenum pname, BKint value);
BKAPI void bkFrameParameter1f(BKenum pname, BKfloat value);
BKAPI void bkFrameParameterfv(BKenum pname, const BKfloat* values);
BKAPI void bkGetFrameParameteriv(BKenum pname, BKint* values);
/* BK_PIXEL_MASK only; 0 removes the mask. */
BKAPI void bkFrameParameterTexture(BKenum pname, BKtexture texture);
BKAPI void bkPixelStorei(BKenum pname, BKint value);

/* ---------------------------------------------------------------------------------------------
 * Buffers
 * ------------------------------------------------------------------------------------------- */
BKAPI void bkGenBuffers(BKsizei n, BKbuffer* buffers);
BKAPI void bkDeleteBuffers(BKsizei n, const BKbuffer* buffers);
BKAPI void bkBindBuffer(BKenum target, BKbuffer buffer);
BKAPI BKbuffer bkGetBuffer(BKenum binding);
BKAPI void bkBufferData(BKenum target, BKsizeiptr size, const void* data, BKenum usage);
BKAPI void bkBufferSubData(BKenum target, BKintptr offset, BKsizeiptr size, const void* data);
BKAPI void* bkMapBuffer(BKenum target, BKenum access);
BKAPI BKboolean bkUnmapBuffer(BKenum target);
BKAPI const BKchar* bkGetBufferParameterString(BKenum target, BKenum pname);

/* ---------------------------------------------------------------------------------------------
 * Primitives, geometry and uniforms (all act on the bound primitive)
 * ------------------------------------------------------------------------------------------- */
BKAPI void bkGenPrimitives(BKsizei n, BKprimitive* primitives);
BKAPI void bkDeletePrimitives(BKsizei n, const BKprimitive* primitives);
BKAPI void bkBindPrimitive(BKenum target, BKprimitive primitive);
BKAPI BKprimitive bkGetPrimitive(BKenum binding);
BKAPI void bkPrimitiveParameterString(BKenum target, BKenum pname, const BKchar* value);
BKAPI void bkPrimitiveParameter1i(BKenum target, BKenum pname, BKint value);
/* BK_PRIMITIVE_OBJECT_TO_WORLD: sixteen floats, row-major, points as row vectors (p' = p * M),
 * translation in the fourth row; a matrix holding NaN or infinity is refused. */
BKAPI void bkPrimitiveParameterMatrixf(BKenum target, BKenum pname, const BKfloat* value);
BKAPI void bkFrontFace(BKenum mode);

BKAPI void bkVertexAttribBuffer(BKint location, BKint size, BKenum type, BKboolean normalized, BKsizei stride, BKintptr offset);
BKAPI void bkVertexAttribIndicesBuffer(BKint location, BKenum type, BKsizei stride, BKintptr offset);
BKAPI void bkVertexAttrib3f(BKint location, BKfloat x, BKfloat y, BKfloat z);
BKAPI void bkDrawVertexAttribIndices(BKenum mode, BKsizei count);

/* Matrices given with transpose set are row-major (a row-vector matrix M, applied in shaders as
 * v * M); bools take int or float calls; textures and primitives are set by handle. */
BKAPI void bkUseProgram(BKprogram program);
BKAPI void bkUniform1f(BKint location, BKfloat v0);
BKAPI void bkUniform1i(BKint location, BKint v0);
BKAPI void bkUniform1fv(BKint location, BKsizei count, const BKfloat* value);
BKAPI void bkUniform2fv(BKint location, BKsizei count, const BKfloat* value);
BKAPI void bkUniform3fv(BKint location, BKsizei count, const BKfloat* value);
BKAPI void bkUniform4fv(BKint location, BKsizei count, const BKfloat* value);
BKAPI void bkUniform1iv(BKint location, BKsizei count, const BKint* value);
BKAPI void bkUniform2iv(BKint location, BKsizei count, const BKint* value);
BKAPI void bkUniform3iv(BKint location, BKsizei count, const BKint* value);
BKAPI void bkUniform4iv(BKint location, BKsizei count, const BKint* value);
BKAPI void bkUniformMatrix3fv(BKint location, BKsizei count, BKboolean transpose, const BKfloat* value);
BKAPI void bkUniformMatrix4fv(BKint location, BKsizei count, BKboolean transpose, const BKfloat* value);
BKAPI void bkUniformt(BKint location, BKtexture texture);
BKAPI void bkUniformtv(BKint location, BKsizei count, const BKtexture* textures);
BKAPI void bkUniformp(BKint location, BKprimitive primitive);
BKAPI void bkUniformpv(BKint location, BKsizei count, const BKprimitive* primitives);
BKAPI void bkUniformBlockBuffer(BKint blockIndex, BKbuffer buffer);

/* ---------------------------------------------------------------------------------------------
 * Shaders and programs
 * ------------------------------------------------------------------------------------------- */
BKAPI BKshader bkCreateShader(BKenum type);
BKAPI void bkDeleteShader(BKshader shader);
/* lengths may be NULL (every string zero-terminated); a negative length means zero-terminated. */
BKAPI void bkShaderSource(BKshader shader, BKsizei count, const BKchar* const* strings, const BKint* lengths);
BKAPI void bkShaderString(BKshader shader, BKenum pname, const BKchar* value);
BKAPI void bkCompileShader(BKshader shader);
BKAPI void bkGetShaderiv(BKshader shader, BKenum pname, BKint* params);
BKAPI const BKchar* bkGetShaderString(BKshader shader, BKenum pname);
BKAPI BKprogram bkCreateProgram(void);
BKAPI void bkDeleteProgram(BKprogram program);
BKAPI void bkAttachShader(BKprogram program, BKshader shader);
BKAPI void bkDetachShader(BKprogram program, BKshader shader);
BKAPI void bkLinkProgram(BKprogram program);
BKAPI void bkGetProgramiv(BKprogram program, BKenum pname, BKint* params);
BKAPI const BKchar* bkGetProgramString(BKprogram program, BKenum pname);
BKAPI void bkProgramString(BKprogram program, BKenum pname, const BKchar* value);
BKAPI BKint bkGetUniformLocation(BKprogram program, const BKchar* name);
BKAPI BKint bkGetUniformBlockIndex(BKprogram program, const BKchar* name);
BKAPI BKint bkGetAttribLocation(BKprogram program, const BKchar* name);

/* ---------------------------------------------------------------------------------------------
 * Textures and frame buffers
 * ------------------------------------------------------------------------------------------- */
BKAPI void bkGenTextures(BKsizei n, BKtexture* textures);
BKAPI void bkDeleteTextures(BKsizei n, const BKtexture* textures);
BKAPI void bkBindTexture(BKenum target, BKtexture texture);
BKAPI BKtexture bkGetTexture(BKenum binding);
/* Formats BK_LUMINANCE, BK_RGB, BK_RGBA with BK_UNSIGNED_BYTE or BK_FLOAT texels, tightly packed,
 * row 0 first; format, internal format and type all 0 specify no image. With
 * BK_CLIENT_STORAGE set (bkPixelStorei) the runtime keeps using the caller's pixels in place:
 * it reads later changes, and renders into them when the texture is a frame-buffer attachment
 * (which must be BK_RGBA / BK_FLOAT). */
BKAPI void bkTexImage2D(BKenum target, BKint level, BKint internalFormat, BKsizei width, BKsizei height,
                        BKint border, BKenum format, BKenum type, const void* pixels);
BKAPI void bkTexParameteri(BKenum target, BKenum pname, BKint param);
BKAPI void bkGenerateMipmap(BKenum target);
/* bkGenerateMipmap that asks `stopped` (with `user`) between the rows of the chain it builds, for a
 * caller that must not be held by a large texture's chain (a shutdown); a NULL query never stops.
 * Once the query answers nonzero the call raises BK_FRAME_STOPPED and the texture keeps the levels
 * it had before the call: a chain is made whole or not at all. BeamkitStopContext does not stop it
 * (a frame's stop must not cost a texture its levels). */
BKAPI void bkGenerateMipmapStoppable(BKenum target, BKstopQuery stopped, void* user);
BKAPI void bkGenFramebuffers(BKsizei n, BKframebuffer* framebuffers);
BKAPI void bkDeleteFramebuffers(BKsizei n, const BKframebuffer* framebuffers);
BKAPI void bkBindFramebuffer(BKenum target, BKframebuffer framebuffer);
BKAPI BKframebuffer bkGetFramebuffer(BKenum binding);
BKAPI void bkFramebufferTexture2D(BKenum target, BKenum attachment, BKenum textarget, BKtexture texture, BKint level);
BKAPI void bkFramebufferAttachmentParameter1i(BKenum target, BKenum attachment, BKenum pname, BKint value);

#ifdef __cplusplus
}
#endif

#endif
