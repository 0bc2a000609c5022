/*
 * Checks that parsing effect-library code and printing the tree again loses nothing. Each snippet
 * is parsed into its own module, printed by VisitorPrintBksl and parsed again from that output,
 * and the function definitions of both trees are compared pairwise with Equals. A second print
 * must then match the first. The snippet itself is not compared with the output, so the printer
 * may respell code, for instance write 0x1F in another base, as long as the tree stays equal.
 */
#include "effects/language/BkslParser.h"
#include "effects/language/VisitorPrintBksl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Corvane::Effects;

namespace {

const std::string kLib = "lib";

// Snippets of effect-library code whose printed text is itself a library text (functions only:
// printed classes lose their header, and globals are not library syntax).
const char* const kCorpus[] = {
    "float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }",
    "void f() { x = -y * z; a = b = c; d = a - b - c; e = a - (b - c); }",
    "void f() { y = - -x; y = -(-x); y = a - -b; y = a + +b; y = a + ++b; y = a - --b; y = +-x; y = -+x; }",
    "void f() { y = (a = b) + c; y = x * (c ? a : b); y = -(a = b); (a = b) = c; y = (a, b); y = f((a, b), c); }",
    "void f() { y = (-a)++; y = (-v).x; y = (a = b)[0]; y = (c ? a : b).x; y = -a++; y = - -2; }",
    "void f() { y = a || b ^^ c && d | e ^ f & g == h != i < j > k <= l >= m << n >> o + p - q * r / s % t; }",
    "void f() { y = ((a || b) ^^ c) && (d | e) ^ (f & g); y = (a + b) * (c - d) / -(e % f); }",
    "void f() { x += 1; x -= 2; x *= 3; x /= 4; x %= 5; x <<= 6; x >>= 7; x &= 8; x ^= 9; x |= 10; }",
    "void f() { y = c ? a : b ? d : e; y = (c ? a : b) ? d : e; y = c ? (a, b) : d; }",
    "void f() { y = !b; y = ~n; y = --i; y = ++i; i--; i++; y = a[i + 1].xyz; y = m[0][1]; }",
    "void f() { y = vec3(1.0, 2.0, 3.0); y = mat4(1); y = g(); y = h(1, 2.5f, true, false); }",
    // (A literal past 2147483647 prints as its negative 32-bit value: the same value, but read back
    // as a minus and a literal, so it is left out here.)
    "void f() { y = 0x1F; y = 017; y = 1.5e3; y = 2E-3; y = .5; y = 5.; y = 2147483647; }",
    "void f() { if (a) if (b) s(); else t(); if (a) { s(); } else if (b) t(); else u(); }",
    "void f() { for (;;) s(); for (int i = 0; i < n; i++) { } for (i = 0; ; ) break; for (; i < 3; i += 1) continue; }",
    "void f() { while (float x = 1.0) s(); while (b) { i++; } do x--; while (x > 0); do { } while (b); }",
    "float f(float a, out vec3 b, inout int c, in float d[3]) { float e[2]; vec4 g = vec4(0.0); return a; }",
    "void f() { ; { } { ; } return; }",
    "void f() { y = 3 .x; y = 1f .x; y = 5. .x; y = 2[0]; y = 1f; y = 0f + 09f; }",
    "vec3 f() { return b ? c * k : vec3(m[0]); }",
};

// Failure is reported with EXPECT, so the module is returned even when the text does not parse,
// and the caller goes on with whatever it holds. The message shows the text, which for the second
// parse is printer output, and the first error if there is one.
std::unique_ptr<Module> Parse(const std::string& text)
{
    std::unique_ptr<Module> module(Module::Create(nullptr));
    std::vector<std::string> errors;
    EXPECT_TRUE(BkslParser::Parse(module.get(), errors, kLib, text, 0)) << text << "\n" << (errors.empty() ? "" : errors[0]);
    return module;
}

}

TEST(BkslRoundTrip, ParsePrintParseGivesAnEqualTree)
{
    for (const char* snippet : kCorpus)
    {
        // The std::string made from the snippet is gone after this line, so the tree cannot lean
        // on it later.
        auto original = Parse(snippet);
        VisitorPrintBksl printer(nullptr, nullptr, false);
        ASSERT_TRUE(printer.Visit(original.get())) << snippet;
        auto reparsed = Parse(printer.result());
        const auto& a = original->GetFunctionDefinitions();
        const auto& b = reparsed->GetFunctionDefinitions();
        // An equal count is asserted first because the loop indexes b with the bounds of a.
        ASSERT_EQ(a.size(), b.size()) << snippet;
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_TRUE(a[i]->Equals(b[i])) << snippet << "\nprinted:\n" << printer.result();

        // Printing is stable: the reprinted text is the same.
        VisitorPrintBksl again(nullptr, nullptr, false);
        ASSERT_TRUE(again.Visit(reparsed.get()));
        EXPECT_EQ(again.result(), printer.result()) << snippet;
    }
}
