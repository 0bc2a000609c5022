#pragma once

#include "core/Color.h"

#include <atomic>
#include <cstdint>

namespace Corvane::Render {

// A tone map whose per-pixel work can also run a few rows at a time, so that a chain maps the
// picture in one sweep: each worker takes its band through every member while the rows are still
// in its caches, where member after member sweeping the whole picture would carry it through
// memory once per member. Each member keeps its own state and results; the pixels and the
// results are those of MapColors.
//
// A chain's call: RowsReady for every member (nothing changes yet), then BeginRows for each in
// chain order on the calling thread, then the rows of every band a few at a time, each step through
// MapRows of every member in chain order on one worker, then EndRows for each on the calling
// thread. The workers take the steps as they come free: a band's steps are handed out in row
// order, but several of them may be mapped at once on different workers.
//
// When the sweep's picture is the output, filled by the members as it goes (and the input is
// another buffer), each step's rows of the output live in a buffer of the worker's own until the
// step's last member is done: the chain then streams them into the output, which is written once
// and never read (a store to memory that is not cached first reads the line it fills).
//
// Pictures a member keeps from pass to pass carry a stamp: a number that no other picture or
// content of the process ever had (NewPictureStamp). The chain hands the stamp of the picture a
// member's BeginRows returned to the next member, just before its BeginRows, so that whole-picture
// work over an unchanged picture need not be done again. Stamp 0 says nothing about the picture.
class IToneMapRows
{
public:
    virtual ~IToneMapRows() = default;
    // Whether this call can be mapped in rows over `bands` bands of full-resolution rows; changes
    // nothing.
    virtual bool RowsReady(int bands) = 0;
    // Whether BeginRows reads its whole input (statistics over the picture, a filter).
    virtual bool RowsNeedWholeInput() const = 0;
    // Whether the output is a picture complete before any row is mapped, given whether the input
    // is.
    virtual bool RowsOutputKnownAhead(bool inputKnown) const = 0;
    // The whole-picture work. `in` is complete now unless it is `out`, whose rows then hold the
    // input when MapRows reaches them. Returns the picture that the output equals (complete now
    // unless it is `out`); null when MapRows writes the output into `out`.
    virtual const Color4fSSE* BeginRows(const Color4fSSE* in, Color4fSSE* out) = 0;
    // Rows [firstRow, endRow) of band `band`. `rows`, when not null, stands for those rows of the
    // output (row firstRow at rows[0]): a member that writes the output writes them there, and one
    // whose input is the output as the sweep fills it reads them there.
    virtual void MapRows(int band, int firstRow, int endRow, Color4fSSE* rows) = 0;
    // What combines the bands' results.
    virtual void EndRows() = 0;
    // How many of the sweep's `workers` (the calling thread among them) should map this call's
    // rows, asked after BeginRows: fewer leave processors to work of the member's own beside the
    // sweep. The chain takes the fewest any member asks for, and at least one.
    virtual int RowsWorkers(int workers) const { return workers; }

    // The stamp of the picture the last BeginRows returned: the same non-zero stamp only while
    // that picture holds the same pixels; 0 when unknown.
    virtual uint64_t RowsResultStamp() const { return 0; }
    // The stamp of the picture the next BeginRows reads (0 unknown); it holds for that call alone.
    virtual void SetRowsInputStamp(uint64_t) {}
};

// A stamp that no picture has had before in this process; never 0.
inline uint64_t NewPictureStamp()
{
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}
