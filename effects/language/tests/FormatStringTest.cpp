/*
 * Checks that FormatString writes the same text whatever decimal separator the process or thread
 * locale uses, and that float constants made by a Module read and write their text the same way.
 * ExpectFixedFormatting holds the shared expectations, run once without a locale change and again
 * while a CommaLocale object is alive. Where no comma locale can be had, the tests that need one
 * skip.
 */
#include "effects/language/FormatString.h"
#include "effects/language/Module.h"
#include "effects/language/String.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>

using namespace Corvane::Effects;

namespace {

struct FormatCase
{
    double value;
    const char* text;
};

// The format keeps sixteen significant digits, trailing zeros included: 100.0 has three before the
// point and thirteen after it. The leading zero of 0.5 does not count, so sixteen digits follow
// its point.
const FormatCase kFloatCases[] = {
    {1.0, "1.000000000000000"},
    {0.5, "0.5000000000000000"},
    {100.0, "100.0000000000000"},
    {2.5, "2.500000000000000"},
    {-0.25, "-0.2500000000000000"},
    {1234567.0, "1234567.000000000"},
};

void ExpectFixedFormatting()
{
    for (const FormatCase& c : kFloatCases)
        EXPECT_EQ(FormatString("%#.16g", c.value), c.text);
    EXPECT_EQ(FormatString("%d", 1234567), "1234567");
    EXPECT_EQ(FormatString("_k%x", 0x2au), "_k2a");
}

// A process locale that writes "," as the decimal separator and groups digits. None is installed
// on a bare system, so one is compiled into a temporary folder when the tools are there.
class CommaLocale
{
public:
    CommaLocale()
    {
        // A null name only queries. The answer is copied because later setlocale calls may
        // overwrite the C library's buffer.
        _previous = std::setlocale(LC_ALL, nullptr);
        if (TrySet())
            return;
        if (std::system("command -v localedef >/dev/null 2>&1") != 0)
            return;
        std::string command = "localedef -i de_DE -f UTF-8 '" + _dir.File("de_DE.UTF-8") + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return;
        // Must be set before the second try, which then finds the compiled locale under the first
        // name in TrySet's list.
        setenv("LOCPATH", _dir.Path().c_str(), 1);
        TrySet();
    }

    ~CommaLocale()
    {
        // This body runs before the members are destroyed, so the old locale is back while _dir
        // still exists.
        std::setlocale(LC_ALL, _previous.c_str());
        unsetenv("LOCPATH");
    }

    bool Active() const { return _active; }

private:
    bool TrySet()
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        {
            if (std::setlocale(LC_ALL, name) && std::string(localeconv()->decimal_point) == ",")
            {
                _active = true;
                return true;
            }
        }
        return false;
    }

    Corvane::Testing::TempDir _dir;
    std::string _previous;
    bool _active = false;
};

}

TEST(FormatString, FormatsNumbersTheCWay)
{
    ExpectFixedFormatting();
}

TEST(FormatString, IgnoresACommaLocaleOfTheProcessAndTheThread)
{
    CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma can be made here";

    // The locale really is in force for the C library's own formatting.
    char plain[32];
    std::snprintf(plain, sizeof(plain), "%.1f", 2.5);
    ASSERT_STREQ(plain, "2,5");
    ExpectFixedFormatting();

    // Also when only this thread has switched.
    locale_t threadLocale = duplocale(LC_GLOBAL_LOCALE);
    // The copy above was taken while the comma locale was global. Resetting the global one
    // afterwards leaves the comma to this thread alone, once uselocale installs the copy.
    std::setlocale(LC_ALL, "C");
    ASSERT_NE(threadLocale, static_cast<locale_t>(0));
    locale_t previous = uselocale(threadLocale);
    ExpectFixedFormatting();
    // And the caller's thread locale is back afterwards.
    std::snprintf(plain, sizeof(plain), "%.1f", 2.5);
    EXPECT_STREQ(plain, "2,5");
    // A locale object must not be freed while a thread still uses it, so the previous one is put
    // back first.
    uselocale(previous);
    freelocale(threadLocale);
}

TEST(FormatString, LiteralTextsOfFloatConstantsAreReadTheCWay)
{
    CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma can be made here";

    Module* module = Module::Create(nullptr);
    // A reader that followed the locale would stop at the point and yield 2.
    FloatConstant* parsed = module->CreateFloatConstant(module->CreateString("2.5"));
    EXPECT_EQ(parsed->GetValue(), 2.5);
    FloatConstant* made = module->CreateFloatConstant(2.5);
    EXPECT_EQ(made->GetString()->GetString(), "2.500000000000000");
    delete parsed;
    delete made;
    delete module;
}

TEST(FormatString, EmptyAndLongTexts)
{
    EXPECT_EQ(FormatString("%s", ""), "");
    // Texts beyond the usual buffer come back whole.
    std::string longText(5000, 'x');
    EXPECT_EQ(FormatString("%s!", longText.c_str()), longText + "!");
}
