// 1,000,000 IFace#add_point calls from a Ruby loop, run by the interpreter embedded here against
// the module the host loads. Goal: at most 1 s per million calls.
#include <ruby.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Starts the embedded interpreter once and defines a Ruby method that the benchmark calls through
// the C API, so the loop and its add_point calls run as Ruby code. The outcome is kept in a
// static: repetitions reuse the same interpreter, and a failed start is not tried again. Script
// and timed call both run under protection, which reports a Ruby exception as a nonzero state
// instead of jumping across C++ frames.
bool StartRuby()
{
    static const bool started = [] {
        if (ruby_setup() != 0)
            return false;
        ruby_init_loadpath();
        int state = 0;
        rb_eval_string_protect("$LOAD_PATH.unshift('" GX_EXTENSION_DIR "'); require 'GXExtension2015x64'\n"
                               "$api = GXExtension2015x64.get_velm_rnd_api\n"
                               "def add_points(count)\n"
                               "  primitive = $api.create_primitive\n"
                               "  face = primitive.create_face\n"
                               "  i = 0\n"
                               "  while i < count\n"
                               "    face.add_point(i, 0.5, 2.25)\n"
                               "    i += 1\n"
                               "  end\n"
                               "  primitive.release\n"
                               "end\n",
                               &state);
        return state == 0;
    }();
    return started;
}

void BM_RubyAddPoint(benchmark::State& state)
{
    if (!StartRuby()) {
        state.SkipWithError("the module did not load");
        return;
    }
    const VALUE count = INT2NUM(int(state.range(0)));
    for (auto _ : state) {
        int error = 0;
        // A lambda without captures converts to the plain function pointer rb_protect needs, so
        // the count travels as its argument.
        rb_protect([](VALUE n) { return rb_funcall(rb_cObject, rb_intern("add_points"), 1, n); }, count, &error);
        if (error) {
            state.SkipWithError("the Ruby loop raised");
            return;
        }
    }
    // Three iterations of 1,000,000 calls count as 3,000,000 items, which makes the reported rate
    // calls per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RubyAddPoint)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(10);

}
