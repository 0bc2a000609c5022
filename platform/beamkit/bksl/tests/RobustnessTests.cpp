// Hostile source text: whatever arrives, a compile ends with a result and a log, and never
// crashes, recurses without bound or grows its log without bound.

#include "bksl/Compiler.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace beamkit::bksl {
namespace {

// Sends generated, wide or randomly damaged source to Compile and judges it by the three things it
// returns: ok, log and unit. Repeat scales a small fragment up to the size a limit is tested at,
// and CountLines measures how many diagnostics came back, so a test can bound the log without
// fixing all its text. The two random tests use fixed seeds, so a failing round comes back on the
// next run of the same build.
std::string Repeat(const std::string& s, int n)
{
    std::string out;
    out.reserve(s.size() * size_t(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Counts non-overlapping matches anywhere in the log, not only at line starts. The prefix must not
// be empty, because pos would then stop advancing.
int CountLines(const std::string& log, const std::string& prefix)
{
    int n = 0;
    size_t pos = 0;
    while ((pos = log.find(prefix, pos)) != std::string::npos) {
        ++n;
        pos += prefix.size();
    }
    return n;
}

TEST(BkslRobustness, PathologicalNestingFailsCleanly)
{
    // The first nine cases nest in the grammar itself. The last two do not: a+a+a has no nesting
    // in the text, but its tree grows one level deeper on the left with each operator, so a limit
    // on parser depth alone would miss it. That is why they expect another message.
    const int n = 100000;
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"parentheses", "void main() { float a = " + Repeat("(", n) + "1.0" + Repeat(")", n) + "; }",
         "nesting too deep"},
        {"unary minus", "void main() { float a = " + Repeat("- ", n) + "1.0; }", "nesting too deep"},
        {"logical not", "void main() { bool a = " + Repeat("!", n) + "true; }", "nesting too deep"},
        {"blocks", "void main() " + Repeat("{", n) + Repeat("}", n), "nesting too deep"},
        {"else-if chain", "void main() { int i = 0; " + Repeat("if (true) i = 1; else ", n) + "i = 2; }",
         "nesting too deep"},
        {"calls", "float f(float x) { return x; } void main() { float a = " + Repeat("f(", n) + "1.0" + Repeat(")", n) + "; }",
         "nesting too deep"},
        {"subscripts", "void main() { int a[2]; int b = " + Repeat("a[", n) + "0" + Repeat("]", n) + "; }",
         "nesting too deep"},
        {"assignment chain", "void main() { float a; a = " + Repeat("a = ", n) + "1.0; }", "nesting too deep"},
        {"conditional chain", "void main() { float a = " + Repeat("true ? 1.0 : ", n) + "2.0; }", "nesting too deep"},
        {"left-deep sum", "void main() { float a = 1.0; a = a" + Repeat("+a", n) + "; }", "expression too complex"},
        {"comma chain", "void main() { float a = 1.0; a = (a" + Repeat(", a", n) + "); }", "expression too complex"},
    };
    for (const Case& c : cases) {
        CompileOutput out = Compile(c.text, Stage::Ray);
        EXPECT_FALSE(out.ok) << c.name;
        EXPECT_NE(out.log.find(c.message), std::string::npos) << c.name << ": " << out.log.substr(0, 300);
        // One message, not one per level.
        EXPECT_LE(CountLines(out.log, "ERROR:"), 3) << c.name << ": " << out.log.substr(0, 300);
    }
}

TEST(BkslRobustness, ModerateNestingOfGeneratedCodeIsAccepted)
{
    // A printed sum of 150 terms nests 150 parentheses; generated code of that size must compile.
    std::string sum = "a";
    // Each round wraps the previous text, giving (a+a), then ((a+a)+a), with all the parentheses
    // opening at the left. Together with the test above, this puts the accepted depth of
    // parentheses at 150 or more and below 100000.
    for (int i = 0; i < 150; ++i)
        sum = "(" + sum + "+a)";
    CompileOutput out = Compile("void main()\n{\n\tfloat a = 1.0;\n\ta = " + sum + ";\n}\n", Stage::Ray);
    EXPECT_TRUE(out.ok) << out.log.substr(0, 300);
}

TEST(BkslRobustness, ErrorCountIsCapped)
{
    std::string text = "void main()\n{\n" + Repeat("\tundeclared = 1;\n", 5000) + "}\n";
    CompileOutput out = Compile(text, Stage::Ray);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(CountLines(out.log, "ERROR:"), 101);
    EXPECT_NE(out.log.find("ERROR: String 0 Line 103: too many errors, compilation stopped\n"), std::string::npos)
        << out.log.substr(out.log.size() - 200);
}

TEST(BkslRobustness, WarningsAreCappedAndNeverFailACompile)
{
    // A constant index past the end of a two-element uniform array is only a warning, given here
    // once per line.
    std::string text = "uniform float u[2];\nvoid main()\n{\n\tfloat x;\n" + Repeat("\tx = u[5];\n", 3000) + "}\n";
    CompileOutput out = Compile(text, Stage::Ray);
    EXPECT_TRUE(out.ok);
    // The cap keeps exactly 100 of the 3000, and reaching it must not add an error line as the
    // error cap does.
    EXPECT_EQ(CountLines(out.log, "WARNING:"), 100);
    EXPECT_EQ(CountLines(out.log, "ERROR:"), 0);
}

TEST(BkslRobustness, WideDeclarationsAreAccepted)
{
    // Thousands of members, parameters and globals: duplicate checks must not be quadratic.
    std::string members, params, args;
    // Comparing each of 20000 members with those before it would take about 200 million
    // comparisons. No time is measured, so a quadratic check would show only as a slow run.
    for (int i = 0; i < 20000; ++i) {
        members += "\tfloat m" + std::to_string(i) + ";\n";
        if (i < 2000) {
            params += std::string(i ? ", " : "") + "float p" + std::to_string(i);
            args += std::string(i ? ", " : "") + "1.0";
        }
    }
    // The program uses the last parameter and the last member, so both lookups have to work at the
    // far end of the lists.
    std::string text = "struct Wide\n{\n" + members + "};\n\nfloat f(" + params + ")\n{\n\treturn p1999;\n}\n\n"
                       "void main()\n{\n\tWide w;\n\tw.m19999 = f(" + args + ");\n}\n";
    CompileOutput out = Compile(text, Stage::Ray);
    EXPECT_TRUE(out.ok) << out.log.substr(0, 300);
}

TEST(BkslRobustness, LineNumbersCountNewlinesOnly)
{
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"crlf", "void main()\r\n{\r\n\tx = 1;\r\n}\r\n", "ERROR: String 0 Line 3: 'x' : undeclared identifier\n"},
        {"block comment", "/* a\nb\nc */ void main()\n{\n\tx = 1;\n}\n",
         "ERROR: String 0 Line 5: 'x' : undeclared identifier\n"},
        {"line comment", "// one\n// two\nvoid main() { x = 1; }\n", "ERROR: String 0 Line 3: 'x' : undeclared identifier\n"},
        {"no trailing newline", "void main() {\n x = 1; }", "ERROR: String 0 Line 2: 'x' : undeclared identifier\n"},
        {"trailing comment", "void main() { }\n// end", ""},
        {"end inside function", "void main()\n{\n\tfloat a = 1.0;\n",
         "ERROR: String 0 Line 4: syntax error: unexpected end of input\n"},
    };
    for (const Case& c : cases) {
        CompileOutput out = Compile(c.text, Stage::Ray);
        EXPECT_EQ(out.log, c.expected) << c.name;
        EXPECT_EQ(out.ok, std::string(c.expected).empty()) << c.name;
    }
}

TEST(BkslRobustness, ArbitraryBytesGiveAFailedCompileWithALog)
{
    std::mt19937 rng(1234);
    // Characters are drawn one at a time, so the keywords at the end only make their letters more
    // frequent.
    const std::string alphabet = "abcxyz019.(){}[];,=+-*/%<>!&|^~?: \n\tvoidfloatintvec3uniform";
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        size_t len = rng() % 200;
        // Lengths run from 0 to 199, so empty source is among the inputs. Odd rounds take any byte
        // value, even rounds only characters from the alphabet.
        for (size_t k = 0; k < len; ++k)
            text += (i % 2) ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
        CompileOutput out = Compile(text, static_cast<Stage>(rng() % 5));
        // A success is acceptable here. What must hold is that ok and a non-null unit go together,
        // and that a failure explains itself.
        ASSERT_EQ(out.ok, out.unit != nullptr);
        if (!out.ok) {
            ASSERT_FALSE(out.log.empty()) << text;
        }
    }
}

TEST(BkslRobustness, MutatedProgramsNeverCrash)
{
    const std::string base = R"(uniformblock W
{
	float a[1];
};

uniform int n;
rayattribute vec3 color;
float Helper(float x, out vec3 y);

float Helper(float x, out vec3 y)
{
	y = vec3(x);
	for(int i = 0;
	(i<n);i++)
	{
		x+= W.a[i];
		if ((x>1.0))
			break;

		else
			continue;
	}
	return (x--1.0);
}

void main()
{
	vec3 y;
	color = vec3(Helper(1.0, y), float(n), 1.0);
	accumulate(0, vec4(color, 1.0));
}
)";
    // If the base did not compile, nearly every mutation would exercise only the error paths.
    ASSERT_TRUE(Compile(base, Stage::Ray).ok);
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) {
        std::string text = base;
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // The remainder needs a non-empty text, which is why an edit that leaves nothing is
            // followed by putting one blank back.
            size_t pos = rng() % text.size();
            switch (rng() % 4) {
            case 0: text[pos] = char(rng() % 128); break;
            case 1: text.erase(pos, 1 + rng() % 8); break;
            // The order in which the two random lengths are drawn is up to the compiler, so the
            // same seed can give other texts on another toolchain.
            case 2: text.insert(pos, text.substr(rng() % text.size(), rng() % 20)); break;
            case 3: text.resize(pos); break;
            }
            if (text.empty())
                text = " ";
        }
        CompileOutput out = Compile(text, Stage::Ray);
        ASSERT_EQ(out.ok, out.unit != nullptr);
        if (!out.ok) {
            ASSERT_NE(out.log.find("ERROR: String 0 Line "), std::string::npos) << text;
        } else {
            // The link may succeed or fail, since an edit can remove a definition that is still
            // called. It only has to return.
            Link({out.unit});
        }
    }
}

TEST(BkslRobustness, NulBytesAreReportedNotTruncated)
{
    static const char kText[] = "void main()\n{\n\tfloat a = 1.0;\0\n\tx = 1;\n}\n";
    // The explicit length keeps the embedded NUL, where construction from the pointer alone would
    // stop at it. The subtraction drops the literal's own terminator.
    std::string text(kText, sizeof kText - 1);
    CompileOutput out = Compile(text, Stage::Ray);
    EXPECT_FALSE(out.ok);
    // The second error proves that scanning went on past the NUL and kept counting lines.
    EXPECT_EQ(out.log, "ERROR: String 0 Line 3: '\\x00' : illegal character\n"
                       "ERROR: String 0 Line 4: 'x' : undeclared identifier\n");
}

TEST(BkslRobustness, EveryLineEndConventionCountsOneLine)
{
    // Line 1 holds a line comment, lines 2-3 a block comment, line 5 the undeclared names; the
    // text between the markers is the line end under test.
    const std::string lines[] = {"// first", "/* a comment", "   over two lines */", "void main() {", "\tx = y;", "}"};
    struct Case { const char* name; std::vector<std::string> ends; };
    const Case cases[] = {
        {"LF", {"\n"}},
        {"CRLF", {"\r\n"}},
        {"lone CR", {"\r"}},
        {"mixed", {"\n\r", "\r", "\r\n", "\n"}}, // "\n\r" is two line ends: one line more
    };
    for (const Case& c : cases) {
        std::string text;
        int extra = 0;
        for (std::size_t i = 0; i < std::size(lines); ++i) {
            const std::string& end = c.ends[i % c.ends.size()];
            text += lines[i] + end;
            if (end == "\n\r" && i < 4)
                ++extra;
        }
        CompileOutput out = Compile(text, Stage::Ray);
        EXPECT_FALSE(out.ok) << c.name;
        const std::string line = "ERROR: String 0 Line " + std::to_string(5 + extra) + ": ";
        EXPECT_EQ(out.log, line + "'x' : undeclared identifier\n" + line + "'y' : undeclared identifier\n") << c.name;
    }
}

}
}
